// The plug-in validator: loads one plug-in in its own process, on behalf of the scanner, so that
// a plug-in that crashes or hangs costs only this process.
//   zelvane-plugin-validator -f <format> -id <file or identifier> -out <result file>
// It writes the result beside the result file and renames it into place, so the scanner never
// reads half a file. Exit code 0 when the plug-in loaded, 1 when not, 2 for a wrong command line.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace
{
// Values may arrive in double quotes (when a whole command line was split); drop them.
juce::String unquoted(juce::String text)
{
    if (text.length() >= 2 && text.startsWithChar('"') && text.endsWithChar('"'))
        return text.substring(1, text.length() - 1);
    return text;
}

juce::String argumentAfter(const juce::StringArray& args, const char* flag)
{
    const int index = args.indexOf(flag);
    return index >= 0 && index + 1 < args.size() ? unquoted(args[index + 1]) : juce::String();
}

std::unique_ptr<juce::XmlElement> resultFor(const juce::OwnedArray<juce::PluginDescription>& found,
                                            const juce::String& error)
{
    auto root = std::make_unique<juce::XmlElement>("validation");
    root->setAttribute("success", error.isEmpty() ? "1" : "0");
    if (error.isNotEmpty())
        root->setAttribute("error", error);
    if (error.isEmpty())
        for (const auto* d : found)
        {
            auto* match = root->createNewChildElement("match");
            match->setAttribute("name", d->name);
            match->setAttribute("descriptiveName", d->descriptiveName);
            match->setAttribute("pluginFormatName", d->pluginFormatName);
            match->setAttribute("category", d->category);
            match->setAttribute("manufacturerName", d->manufacturerName);
            match->setAttribute("version", d->version);
            match->setAttribute("fileOrIdentifier", d->fileOrIdentifier);
            match->setAttribute("lastFileModTime", d->lastFileModTime.toISO8601(true));
            match->setAttribute("lastInfoUpdateTime", d->lastInfoUpdateTime.toISO8601(true));
            match->setAttribute("uniqueId", d->uniqueId);
            match->setAttribute("isInstrument", d->isInstrument ? "1" : "0");
            match->setAttribute("numInputChannels", d->numInputChannels);
            match->setAttribute("numOutputChannels", d->numOutputChannels);
            match->setAttribute("hasSharedContainer", d->hasSharedContainer ? "1" : "0");
        }
    return root;
}

int validate(const juce::String& formatName, const juce::String& identifier, juce::String& error,
             juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::AudioPluginFormat* format = nullptr;
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat(i)->getName() == formatName)
            format = formats.getFormat(i);
    if (format == nullptr)
    {
        error = "Unsupported plug-in format: " + formatName;
        return 1;
    }
    format->findAllTypesForFile(found, identifier);
    if (found.isEmpty())
    {
        error = "No plug-in found in " + identifier;
        return 1;
    }
    // Describing is not enough: every plug-in is created once, as the host will create it.
    for (auto* description : found)
    {
        juce::String createError;
        auto instance = formats.createPluginInstance(*description, 44100.0, 512, createError);
        if (instance == nullptr)
        {
            error = "Cannot create " + description->name + ": " + createError;
            return 1;
        }
        // A plug-in that takes notes and no audio is an instrument, whatever its category says.
        if (instance->acceptsMidi() && instance->getTotalNumInputChannels() == 0)
            description->isInstrument = true;
    }
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    const auto formatName = argumentAfter(args, "-f");
    const auto identifier = argumentAfter(args, "-id");
    const auto outPath = argumentAfter(args, "-out");
    if (formatName.isEmpty() || identifier.isEmpty() || !juce::File::isAbsolutePath(outPath))
    {
        std::fprintf(stderr, "usage: %s -f <format> -id <file or identifier> -out <result file>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::OwnedArray<juce::PluginDescription> found;
    juce::String error;
    const int code = validate(formatName, identifier, error, found);

    const juce::File out(outPath);
    const auto part = out.getSiblingFile(out.getFileName() + ".part");
    const auto text = resultFor(found, error)->toString();
    if (!part.replaceWithText(text, false, false, "\n") || !part.moveFileTo(out))
    {
        part.deleteFile();
        return 1;
    }
    return code;
}
