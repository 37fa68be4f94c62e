/*
 * Checks the objects that describe a property for editing: choice lists, text fields, buttons and
 * headers. A choice list turns its typed values into int ids, turns an id back into a variant of
 * the value type, and reads the current id out of a container. The number from getType tells the
 * kinds apart.
 */
#include "core/editing/EditingProperties.h"
#include "core/properties/BasePropertyRepresentation.h"

#include <gtest/gtest.h>

using namespace velmor;

TEST(PropertyRepresentation, ChoiceIdsFollowTheValueType)
{
    MultipleChoiceRepresentation<bool> flags(1, "Flag", {{false, "No"}, {true, "Yes"}});
    ASSERT_EQ(flags.getChoices().size(), 2u);
    EXPECT_EQ(std::get<0>(flags.getChoices()[0]), 0);
    EXPECT_EQ(std::get<0>(flags.getChoices()[1]), 1);
    EXPECT_TRUE(flags.convertToVariant(1).get<bool>());
    EXPECT_EQ(flags.getType(), 2);

    // Ids come from conversion to int, which cuts off the fraction: 0.25 and 0.75 both become 0,
    // and -6.9 becomes -6. Going back from id 0 therefore gives 0.0f.
    MultipleChoiceRepresentation<float> rates(2, "Rate", {{0.25f, "a"}, {0.75f, "b"}, {-6.9f, "c"}});
    EXPECT_EQ(std::get<0>(rates.getChoices()[0]), 0);
    EXPECT_EQ(std::get<0>(rates.getChoices()[1]), 0);
    EXPECT_EQ(std::get<0>(rates.getChoices()[2]), -6);
    EXPECT_EQ(rates.convertToVariant(0).get<float>(), 0.0f);

    MultipleChoiceRepresentation<editing::UILanguage> languages(
        4, "UI Language", {{editing::english, "English (US)"}, {editing::german, "German (DE)"}});
    EXPECT_EQ(languages.convertToVariant(1).get<editing::UILanguage>(), editing::german);
}

TEST(PropertyRepresentation, ChoiceOfTheContainersValue)
{
    MultipleChoiceRepresentation<int> sizes(5, "Size", {{512, "512"}, {1024, "1024"}});
    PropertyContainer c;
    // A missing property and one of another type both give 0, although 0 is not among the choices
    // here.
    EXPECT_EQ(sizes.getChoiceId(&c), 0);
    c.setProperty(5, 1.0f, false);
    EXPECT_EQ(sizes.getChoiceId(&c), 0);
    c.setProperty(5, 1024, false);
    EXPECT_EQ(sizes.getChoiceId(&c), 1024);
}

TEST(PropertyRepresentation, OtherKinds)
{
    TextEditorRepresentation plain(1, "Name");
    EXPECT_EQ(plain.getType(), 0);
    EXPECT_TRUE(plain.getPresets().empty());
    EXPECT_FALSE(plain.isReadOnly());

    int clicks = 0;
    ButtonRepresentation button(2, "Go", [&] { ++clicks; });
    button.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.getType(), 3);
    EXPECT_EQ(HeaderRepresentation(0, "Section").getType(), 4);
}
