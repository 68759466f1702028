#pragma once

namespace orvana::widgets {

// Lets a screen reader meet the program's windows as windows:
// - every window that is a plain widget (the audio browser, the system statistics) has the role of a
//   window, or of a dialog where it is made one, so that a reader announces it by its title when it opens
//   or comes to the front (Qt gives such a widget the role of a client area, which a reader passes over as
//   a filler); the same widget inside another window keeps Qt's role;
// - a window inside the main window's area (a source window) is showing while any part of it is in the
//   area's view (Qt reports one that is not wholly inside the view, such as the top one once the area
//   has scrolled to a source added below, as not showing, and a reader then passes over all it holds).
// Called once, after the application object is made.
void AnnounceWindowsByTheirTitles();

} // namespace orvana::widgets
