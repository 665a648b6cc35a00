#pragma once

namespace os {

// Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP (the terminal or the connection gone) as a
// request that long work polls, so that it can stop at a point where nothing is left half done.
//
// One stop often arrives as several signals, and those are one stop: the same signal again from
// the same process (`timeout` and service managers signal the process and then its whole group),
// and any SIGHUP (a closing terminal's shell sends one and the kernel another; nobody is there to
// be in a hurry). Any other signal after the first ends the process at once, the usual way for
// that signal: a second Ctrl-C or Ctrl-\ at the terminal (the kernel sends one for each key), or a
// signal from another process. Which signals belong together is told by who sent them, never by
// when they came: a thread held in a slow read takes a signal only when the read returns.
class StopSignal {
public:
    // Installs the handlers; later calls do nothing. SIGHUP stays ignored where it was (nohup).
    static void Install();
    // True once a signal came.
    static bool Requested();
    // The first signal that came, or 0.
    static int Number();
};

}  // namespace os
