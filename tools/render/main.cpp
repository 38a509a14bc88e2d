// tw_render: renders MIDI through a VST 2 plug-in into a WAV file (see tools/render.h).

#include "tools/render.h"

#include <iostream>

int main(int argc, char** argv)
{
    return vsthost::renderCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
