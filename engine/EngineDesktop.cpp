#include "engine/EngineDesktop.h"

#include <iostream>
#include <mutex>

namespace velmor::audio
{

namespace
{
class DefaultDesktop : public EngineDesktop
{
public:
    // The engine draws nothing: warnings go to the standard error stream until the program puts
    // a desktop with windows in place.
    void showWarning(const juce::String& title, const juce::String& message) override
    {
        std::cerr << title << ": " << message << std::endl;
    }

    void setScreenSaverEnabled(bool) override {}
};

std::mutex& serviceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<EngineDesktop>& service()
{
    static std::shared_ptr<EngineDesktop> instance = std::make_shared<DefaultDesktop>();
    return instance;
}
} // namespace

std::shared_ptr<EngineDesktop> EngineDesktop::current()
{
    std::lock_guard<std::mutex> lock(serviceLock());
    return service();
}

std::shared_ptr<EngineDesktop> EngineDesktop::replace(std::shared_ptr<EngineDesktop> replacement)
{
    std::lock_guard<std::mutex> lock(serviceLock());
    auto old = service();
    service() = replacement != nullptr ? std::move(replacement) : std::make_shared<DefaultDesktop>();
    return old;
}

} // namespace velmor::audio
