#include "app/ZelvaneApplication.h"

START_JUCE_APPLICATION(ZelvaneApplication)
