/*
 * Pins down how a property container hands out values and whom it tells about changes. Setting
 * with true as the last argument reaches the container's own hook and the registered listeners;
 * with false it reaches the hook alone. Values sit behind shared variants, so a reference, a
 * variant from getVariant and a copied container can all touch the same value.
 */
#include "core/properties/PropertyContainer.h"

#include <gtest/gtest.h>

#include <vector>

namespace propertyContainerTest
{
using velmor::PropertyContainer;
using velmor::Variant;

namespace
{
struct RecordingListener : PropertyContainer::Listener
{
    std::vector<int> ids;
    void propertyChanged(int id, const Variant&) override { ids.push_back(id); }
};

struct CountingContainer : PropertyContainer
{
    int ownCalls = 0;

protected:
    void onPropertyChanged(int, const Variant&) override { ++ownCalls; }
};
} // namespace

TEST(PropertyContainer, GetterWithDefault)
{
    PropertyContainer c;
    EXPECT_EQ(c.getProperty<int>(5, 7), 7);
    // A stored value is not converted: asking for an int where a float is stored gives the
    // default, just as a missing id does.
    c.setProperty(5, 1.5f, false);
    EXPECT_EQ(c.getProperty<int>(5, 7), 7);
    c.setProperty(5, 3, false);
    EXPECT_EQ(c.getProperty<int>(5, 7), 3);
    EXPECT_EQ(c.getProperty<unsigned int>(5, 11u), 11u);
}

TEST(PropertyContainer, ReferenceGetter)
{
    PropertyContainer c;
    c.setProperty(1, true, false);
    // Without a default there is nothing to fall back on, so a wrong type and a missing id both
    // throw.
    EXPECT_THROW(c.getProperty<int>(1), std::runtime_error);
    EXPECT_THROW(c.getProperty<int>(2), std::runtime_error);

    c.setProperty(3, std::string("a"), false);
    const Variant shared = c.getVariant(3);
    c.getProperty<std::string>(3) = "changed";
    EXPECT_EQ(shared.get<std::string>(), "changed");

    const PropertyContainer& constRef = c;
    EXPECT_EQ(constRef.getProperty<std::string>(3), "changed");
}

TEST(PropertyContainer, Notification)
{
    CountingContainer c;
    RecordingListener a, b;
    c.addListener(&a);
    c.addListener(&b);
    // Registering twice means being told twice: two changes give a four calls and b two. The
    // single removal further down drops both registrations.
    c.addListener(&a);

    c.setProperty(4, 1, true);
    c.setProperty(4, 1, true); // an equal value notifies as well
    EXPECT_EQ(c.ownCalls, 2);
    EXPECT_EQ(a.ids.size(), 4u);
    EXPECT_EQ(b.ids.size(), 2u);

    c.setProperty(4, 2, false);
    EXPECT_EQ(c.ownCalls, 3);
    EXPECT_EQ(a.ids.size(), 4u);

    c.removeListener(&a);
    c.setProperty(4, 3, true);
    EXPECT_EQ(a.ids.size(), 4u);
    EXPECT_EQ(b.ids.size(), 3u);
}

TEST(PropertyContainer, ListenerMayRemoveItselfWhileTold)
{
    PropertyContainer c;
    struct SelfRemoving : PropertyContainer::Listener
    {
        PropertyContainer* owner = nullptr;
        std::vector<int> ids;
        void propertyChanged(int id, const Variant&) override
        {
            ids.push_back(id);
            owner->removeListener(this);
        }
    } first;
    RecordingListener second, third;
    first.owner = &c;
    c.addListener(&first);
    c.addListener(&second);
    c.addListener(&third);
    // The first listener leaves the list while it is being walked. The second and third must still
    // hear of id 1, which a plain walk over the shrinking list could skip.
    c.setProperty(1, 1, true);
    c.setProperty(2, 2, true);
    EXPECT_EQ(first.ids, std::vector<int>{1});
    EXPECT_EQ(second.ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(third.ids, (std::vector<int>{1, 2}));
}

TEST(PropertyContainer, CopySharesValuesAndListeners)
{
    PropertyContainer source;
    RecordingListener listener;
    source.addListener(&listener);
    source.setProperty(1, 10, false);

    PropertyContainer copy(source);
    // Parsing into the shared variant changes the value for both containers and tells no listener.
    copy.getVariant(1).fromString("20");
    EXPECT_EQ(source.getProperty<int>(1, 0), 20);

    // Setting gives the copy a value of its own, so the source keeps 20. The listener was
    // registered with the source only, yet hears of this change because the copy took over the
    // listeners.
    copy.setProperty(1, 30, true);
    EXPECT_EQ(source.getProperty<int>(1, 0), 20);
    EXPECT_EQ(listener.ids, std::vector<int>{1});
}
} // namespace propertyContainerTest
