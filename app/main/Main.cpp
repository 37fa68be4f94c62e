#include "app/ZelvaneApplication.h"
#include "app/main/WindowManagerAtoms.h"

using velmor::app::WindowManagerAtoms;
using velmor::app::ZelvaneApplication;

JUCE_CREATE_APPLICATION_DEFINE(ZelvaneApplication)

int main(int argc, char* argv[])
{
    // Before the framework opens its own connection and looks the atoms up.
    const WindowManagerAtoms atoms;
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
