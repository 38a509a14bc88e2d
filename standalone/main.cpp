// The standalone program's entry: installs the application factory and runs JUCE's application main
// (message loop until quit, then shutdown).

#include "standalone/application.h"

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &orv::createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
