/*
 * Returns the length of a fixed two-character JUCE string, 2.
 */
#include <juce_core/juce_core.h>
int zelvanePlaceholder() { return juce::String("ab").length(); }
