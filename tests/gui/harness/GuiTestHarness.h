#pragma once

// Everything a GUI test needs: the framework started once per test program with the dark theme as
// the default look, component snapshots, pixel checks and synthesised mouse events. Including this
// header installs the environment.

#include "gui/themes/DarkTheme.h"
#include "tests/gui/harness/VirtualScreen.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelvane::test
{
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        prepareVirtualScreen();
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        m_theme = std::make_unique<velmor::ui::DarkTheme>();
        juce::LookAndFeel::setDefaultLookAndFeel(m_theme.get());
        // Fonts resolved before the theme was installed would keep the framework's typefaces.
        juce::Typeface::clearTypefaceCache();
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        m_theme.reset();
        m_juce.reset();
        releaseVirtualScreen();
    }

    static velmor::ui::DarkTheme& theme() { return *instance().m_theme; }

    static GuiEnvironment& instance()
    {
        static auto* environment = new GuiEnvironment;
        return *environment;
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
    std::unique_ptr<velmor::ui::DarkTheme> m_theme;
};

inline ::testing::Environment* const guiEnvironment = ::testing::AddGlobalTestEnvironment(&GuiEnvironment::instance());

inline velmor::ui::DarkTheme& theme()
{
    return GuiEnvironment::theme();
}

/** The component drawn as it would be on screen, with a transparent background. */
inline juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

/** An image drawn by a callable, for theme operations that are not tied to one widget. */
template <typename Paint> juce::Image render(int width, int height, Paint&& paint)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    paint(g);
    return image;
}

inline juce::uint32 argb(juce::Image const& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB();
}

/** Whether each channel of two colours differs by at most the tolerance. */
inline ::testing::AssertionResult coloursNear(juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(actual.getAlpha(), expected.getAlpha()) && near(actual.getRed(), expected.getRed()) &&
        near(actual.getGreen(), expected.getGreen()) && near(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString(true) << " is not within " << tolerance << " of "
                                         << expected.toDisplayString(true);
}

/** How many pixels of the area are within the tolerance of the colour. */
inline int countPixels(juce::Image const& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    auto count = 0;
    for (auto y = area.getY(); y < area.getBottom(); ++y)
        for (auto x = area.getX(); x < area.getRight(); ++x)
            if (coloursNear(image.getPixelAt(x, y), colour, tolerance))
                ++count;
    return count;
}

/** The states the gallery shows and the tests check: over, down and on concern buttons only. */
enum class WidgetState
{
    normal,
    over,
    down,
    on,
    disabled
};

inline const char* stateName(WidgetState state)
{
    const char* names[] = {"normal", "over", "down", "on", "disabled"};
    return names[static_cast<int>(state)];
}

/** Puts the component into the state, as the mouse and its owner would. */
inline void applyState(juce::Component& component, WidgetState state)
{
    if (auto* button = dynamic_cast<juce::Button*>(&component))
    {
        button->setToggleState(state == WidgetState::on, juce::dontSendNotification);
        button->setState(state == WidgetState::over   ? juce::Button::buttonOver
                         : state == WidgetState::down ? juce::Button::buttonDown
                                                      : juce::Button::buttonNormal);
    }
    component.setEnabled(state != WidgetState::disabled);
}

/** Puts a component on the (virtual) screen for its lifetime: buttons react to the mouse only while
    they are showing. */
class OnScreen
{
public:
    explicit OnScreen(juce::Component& component) : m_component(component)
    {
        m_component.setVisible(true);
        m_component.addToDesktop(0);
    }
    ~OnScreen() { m_component.removeFromDesktop(); }
    OnScreen(OnScreen const&) = delete;
    OnScreen& operator=(OnScreen const&) = delete;

private:
    juce::Component& m_component;
};

/** A mouse event on the component as the framework would deliver it, at pos, for a press that began
    at downPos; clicks counts the clicks of a multiple click. */
inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> pos, juce::Point<float> downPos,
                                   juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, now, downPos, now, clicks,
                            false);
}

/** A full click (press at downPos, release at upPos) delivered to the component's handlers. */
inline void click(juce::Component& component, juce::Point<float> downPos, juce::Point<float> upPos)
{
    component.mouseDown(mouseEvent(component, downPos, downPos));
    component.mouseUp(mouseEvent(component, upPos, downPos, juce::ModifierKeys()));
}
} // namespace zelvane::test
