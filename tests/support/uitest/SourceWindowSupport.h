#pragma once

// A source window on the capture station (capturetest/CaptureStation.h), loaded from its files
// as the program loads it.
#include "capturetest/CaptureStation.h"

#include "ui/source/frmSource.h"

#include <functional>
#include <memory>

namespace sourcewindow {

using capturestation::storyText;
using capturestation::TestHost;
using capturestation::writeAt;

struct Station : capturestation::StationBase
{
    using StationBase::StationBase;

    // Writes the source configuration (a story-folder source by default) and loads source window 1.
    std::unique_ptr<frmSource> load(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        writeConfiguration(setup);
        return reload();
    }

    // Loads source window 1 afresh from its files, as a restart of the program would.
    std::unique_ptr<frmSource> reload()
    {
        auto w = std::make_unique<frmSource>(context);
        w->Capture()->SourceNumber = 1;
        w->Form_Load();
        capturestation::awaitSourceRow(*w->Capture());
        return w;
    }
};

} // namespace sourcewindow
