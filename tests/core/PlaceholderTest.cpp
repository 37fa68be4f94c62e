/*
 * Checks that zelvanePlaceholder and a JUCE class link and run together.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
int zelvanePlaceholder();
TEST(Placeholder, Links) { EXPECT_EQ(zelvanePlaceholder(), 2); juce::XmlElement e("A"); EXPECT_EQ(e.getTagName(), "A"); }
