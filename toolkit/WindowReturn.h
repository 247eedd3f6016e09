#pragma once

class QWidget;

// Brings a top-level window back from iconic or withdrawn: readied for the window manager, in
// normal state, shown, raised and activated, its widgets active again. Also for a window already
// shown: it is raised and activated.
void BringBack(QWidget *window);
