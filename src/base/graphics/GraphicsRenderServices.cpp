#include "base/graphics/GraphicsRenderServices.h"
