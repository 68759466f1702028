#pragma once

#include <QtGlobal>

#include <memory>

namespace orvana {

// The shared renderer of the station's programs: the colours their windows are drawn with. Colours
// are RGB values with red in the low byte.
class GraphicsRenderer
{
public:
    qint32 BackgroundColour_get() const { return background_; }
    qint32 DialogBackColour_get() const { return dialogBack_; }
    void BackgroundColour_let(qint32 colour) { background_ = colour; }
    void DialogBackColour_let(qint32 colour) { dialogBack_ = colour; }

private:
    qint32 background_ = 0xF0F0F0;
    qint32 dialogBack_ = 0xF0F0F0;
};

// Source of the shared renderer; one per program, held for the life of its main window.
class GraphicsRenderServices
{
public:
    GraphicsRenderServices() : renderer_(std::make_shared<GraphicsRenderer>()) {}
    std::shared_ptr<GraphicsRenderer> Renderer_get() const { return renderer_; }

private:
    std::shared_ptr<GraphicsRenderer> renderer_;
};

} // namespace orvana
