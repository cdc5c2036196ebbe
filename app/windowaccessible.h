#pragma once

// Registers, once, what screen readers see of the main window: a frame (Qt
// shows a plain widget as a filler, which screen readers do not announce as
// a window) named by its title.
void installWindowAccessibility();
