// A library of the quit host's own, which it loads under many names as a host loads libraries as it goes: code
// and nothing more (no statics to construct or destroy, no exit handler of its own).

extern "C" __attribute__ ((visibility ("default"))) int vexleyQuitHostsLibraryAnswer() { return 42; }
