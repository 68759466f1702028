#pragma once

class QAbstractScrollArea;

namespace orvana::widgets {

// Gives the scroll bars of a view a thumb that stands out from its track: the thumb is drawn darker than
// the track, with an outline, so that it reads as the part that shows where the view is. (The plain style
// draws the thumb lighter than its track, and a long list then seems to show its thumb where the track is.)
void UseClearScrollBars(QAbstractScrollArea* view);

// Gives every scroll bar of the program that look: the application's style becomes the same style with
// the thumb drawn as above. Called once, after the application object is made.
void UseClearScrollBarsEverywhere();

} // namespace orvana::widgets
