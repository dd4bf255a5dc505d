// The classic look every window of Kestrola shares.
#pragma once

class QApplication;
class QWidget;

namespace platform {

/**
 * Sets the classic "Windows" style and its own light palette (unless the user asked for a style of their
 * own, whose look and the desktop's colours are then kept), and the dialog font the fixed layouts are
 * measured for. Whatever the style, a window that keeps the classic look draws its controls as enabled
 * while it is disabled.
 */
void applyClassicLook(QApplication &app, bool styleRequested);

/**
 * Gives a window, its menus and its drop-down lists the dialog font, and with the classic style its
 * palette, as their own: a font or colours the desktop sets later reach none of its controls. While the
 * window is disabled its controls keep their enabled look (it still ignores all input). Call it as soon as
 * the window's controls exist, before any control's font is derived from the window's.
 */
void keepClassicLook(QWidget *window);

/** A window's frame: title bar, system menu and close box, no maximize; a minimize button when asked. */
void setWindowFrame(QWidget *window, bool minimizeButton);

/** Sets a control's font size in points, fractions included (stored layouts keep whole points only). */
void setPointSize(QWidget *control, double points);

/** Whether the command line or the environment asks for a particular style. */
bool styleRequested(int argc, char **argv);

} // namespace platform
