#pragma once

class QComboBox;

namespace orvana::widgets {

// Names every list (combo box) of the program for a screen reader as its other fields are named: by its
// accessible name, or else by the label whose buddy it is; the entry it shows is its value. (On Linux Qt
// names a combo box by the entry it shows, so that two lists showing "<Not Used>" read alike.) Called
// once, after the application object is made; a list whose reader was asked for before keeps Qt's.
void NameListsByTheirLabels();

// The edit box of an editable list reaches a screen reader as a field of its own, named as its list is
// (by its accessible name, or else by its label). Called once the list has its name or its label, after
// NameListsByTheirLabels.
void NameEditBoxAsItsList(QComboBox* list);

} // namespace orvana::widgets
