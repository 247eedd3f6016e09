#pragma once

// Asks the system for a plain, unforced power-off. Returns at once; the answer is not examined
// and a missing or refusing service changes nothing.
void RequestShutdown();
