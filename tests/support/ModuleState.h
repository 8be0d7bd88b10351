// The module-level state the Parts share (document, URL, connection flags, value arrays) back at
// its start values: the program has one window per process, the tests many.
#pragma once

void resetModuleState();
