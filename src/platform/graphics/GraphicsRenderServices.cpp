#include "platform/graphics/GraphicsRenderServices.h"
