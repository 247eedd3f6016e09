#pragma once

class QWidget;

// Makes the toolkit's own controls known to assistive technology: the windows with the role their
// definition gives, the caption buttons as push buttons with a press action, the title strip, the
// multi-line label as text, a label with a click handler as a link, and the text fields (the day
// list's too) as Qt reads its own, acting only where a click would. The day list itself keeps Qt's
// interface: its popup opens only where a click could open it (TComboBox::showPopup). Called once,
// by the program above the controls, once the Qt application object exists; later calls change
// nothing.
void InstallAccessibleInterfaces();

// True while a click on the control would reach it: enabled, shown, and in no window that a modal
// window blocks. Actions of assistive technology ask this, as the mouse cannot reach it otherwise.
bool TakesInput(const QWidget *control);
