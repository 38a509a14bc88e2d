// A library without VSTPluginMain, for the loader's failure cases.
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 0; }
