#pragma once

class QString;

// Hands a "mailto:" target to the desktop's mail program. Failure shows nothing of our own.
void OpenMailLink(const QString &target);
