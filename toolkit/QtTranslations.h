#pragma once

// Loads Qt's own texts (the fields' context menu, the standard buttons) in the system's language,
// from the catalogues the system has for Qt; without one they stay English.
void LoadQtTranslations();
