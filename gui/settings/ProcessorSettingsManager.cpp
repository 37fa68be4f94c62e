/*
 * Moves a processor's settings between the live processor, snapshots in memory and preset
 * documents. getState and setState carry undo, redo and the alternate set, while preset files and
 * pasted text both end in loadPresetXml. What refuses a request leaves its reason in m_lastError
 * and returns false, and applyAsOneStep records an undo step only for a change that succeeded.
 * initializePresetHandling has to run first, because the other methods use the processor pointer
 * and the preset list it sets up.
 */
#include "gui/settings/ProcessorSettingsManager.h"

#include "core/files/SystemFolders.h"
#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "core/streams/AtomicFileWriter.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "gui/settings/PresetXml.h"
#include "gui/settings/StreamContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <stdexcept>

namespace velmor
{
namespace
{
const juce::Identifier rootType("Root");
const juce::Identifier folderType("PresetFolder");
const juce::Identifier presetType("Preset");
const juce::Identifier nameProperty("Name");
const juce::Identifier indexProperty("Index");

// Writes the value's bytes as they lie in memory, so T must be a plain type and the reader must
// ask for the same width. That is why the calls name the type, as in writeValue<int32_t>.
template <typename T> void writeValue(files::OutputStream& stream, T value)
{
    stream.write(&value, sizeof(T));
}

void writeBlock(files::OutputStream& stream, const void* data, long long length)
{
    // Tested before the length is narrowed to the 32-bit prefix, which would otherwise wrap. A
    // block is the prefix and then the bytes, so the name "Reset" takes 4 + 5 = 9 bytes; an empty
    // block is the prefix alone. Names and data written this way are read back with readString.
    if (length > INT32_MAX)
        throw std::length_error("Settings state: data element too large to store");
    writeValue<int32_t>(stream, static_cast<int32_t>(length));
    if (length > 0)
        stream.write(data, static_cast<int>(length));
}

std::string replaced(std::string text, const std::string& name, const std::string& value)
{
    const auto at = text.find(name);
    if (at != std::string::npos)
        text.replace(at, name.size(), value);
    return text;
}

/** The custom data section the manager adds behind the processor's own state, read whole. */
std::vector<audio::ProcessorDataElement> readElements(files::MemoryStream& stream)
{
    int32_t count = 0;
    // Each element takes at least two 4-byte lengths, so a count of 1000 is refused unless 8000
    // bytes are still there. This stops a damaged count before the loop starts, and setState
    // catches the exception.
    if (stream.read(&count, sizeof(count)) != static_cast<int>(sizeof(count)) || count < 0 ||
        static_cast<long long>(count) * 8 > stream.getLength() - stream.getPosition())
        throw std::length_error("Settings state: damaged data elements");
    std::vector<audio::ProcessorDataElement> elements;
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string name = stream.readString();
        const std::string data = stream.readString();
        elements.emplace_back(name, data.data(), static_cast<int>(data.size()));
    }
    return elements;
}

juce::Array<juce::File> sortedChildren(const juce::File& folder, int whatToLookFor)
{
    // A default File or a folder that does not exist gives an empty list, so the preset tree can
    // be built without either folder.
    if (folder == juce::File() || !folder.isDirectory())
        return {};
    auto children = folder.findChildFiles(whatToLookFor, false, "*");
    // The ending is compared here without regard to case, so "A.XML" is listed as well.
    if (whatToLookFor == juce::File::findFiles)
        children.removeIf([](const juce::File& file) { return !file.getFileName().endsWithIgnoreCase(".xml"); });
    std::sort(children.begin(), children.end(),
              [](const juce::File& a, const juce::File& b)
              {
                  // Paths that differ only in letter case are put in order by an exact comparison.
                  // Preset indices follow this order, so it must not depend on how the disk
                  // happens to list the files.
                  const int order = a.getFullPathName().compareIgnoreCase(b.getFullPathName());
                  return order != 0 ? order < 0 : a.getFullPathName() < b.getFullPathName();
              });
    return children;
}

juce::String shownPresetName(const juce::String& text, bool translate)
{
    // Factory names pass through the translator; the names of the user's own files and folders are
    // shown as they are.
    return translate ? juce::String::fromUTF8(localization::translate(text.toStdString()).c_str()) : text;
}

std::string unwritableMessage()
{
    return localization::translate("A data element of the settings has a name that XML does not allow.");
}

/** Marks the processor as loading for a scope, also when it is left early; a scope inside
    another leaves it loading. */
class LoadingScope
{
public:
    explicit LoadingScope(audio::BaseAudioProcessor& processor)
        : m_processor(processor), m_wasLoading(processor.isLoading())
    {
        m_processor.setLoading(true);
    }
    ~LoadingScope() { end(); }
    // May be called before the scope closes, as loadPresetXml does ahead of restoring a state.
    // m_active then keeps the destructor from setting the flag a second time.
    void end()
    {
        if (m_active)
            m_processor.setLoading(m_wasLoading);
        m_active = false;
    }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    audio::BaseAudioProcessor& m_processor;
    const bool m_wasLoading;
    bool m_active = true;
};
} // namespace

ProcessorSettingsManager::ProcessorSettingsManager() = default;

ProcessorSettingsManager::~ProcessorSettingsManager() = default;

void ProcessorSettingsManager::initializePresetHandling(audio::BaseAudioProcessor* processor)
{
    const std::string key = getPresetFolderKey();
    // A non-empty key takes the place of the processor's name when the folders are chosen.
    initializePresetHandling(processor, PresetFolders::standard(key.empty() ? processor->getName() : key));
}

void ProcessorSettingsManager::initializePresetHandling(audio::BaseAudioProcessor* processor,
                                                        const PresetFolders& folders)
{
    // The pointer must be set before getState, which uses it. The alternate set starts out as a
    // snapshot of the settings found at binding.
    m_processor = processor;
    m_alternateSettings = std::make_shared<files::MemoryStream>();
    getState(m_alternateSettings);
    // Cleared first, so that ids accepted for a processor bound earlier do not let its presets
    // into this one.
    m_acceptedProcessorIds.clear();
    m_acceptedProcessorIds.push_back(processor->getUniqueIdentifier());

    m_factoryPresetFolder = folders.factory;
    m_userPresetFolder = folders.user;
    // Binding goes on without the folder; its presets are then simply not there.
    if (m_userPresetFolder != juce::File())
        files::SystemFolders::createFolder(m_userPresetFolder.getFullPathName().toStdString());

    m_presetTree = juce::ValueTree(rootType);
    // Comes before the lines below because it fills m_presets and sets m_resetPresetIndex. Binding
    // makes "Reset" the current entry by name and index only; the processor keeps its values.
    updatePresetTree();
    m_currentPresetIndex = m_resetPresetIndex;
    if (juce::isPositiveAndBelow(m_currentPresetIndex, m_presets.size()))
        m_currentPresetName = m_presets.getReference(m_currentPresetIndex).name;
}

void ProcessorSettingsManager::getState(std::shared_ptr<files::MemoryStream> stream)
{
    // The stream holds, in this order, the processor's own state, then for a processor with custom
    // data a count and pairs of name and bytes, then stateTag and the preset name. setState reads
    // the parts in the same order, so a change here needs the matching change there.
    stream->setPosition(0);
    m_processor->saveState(stream);
    if (auto* custom = dynamic_cast<audio::BaseCustomData*>(m_processor))
    {
        std::vector<audio::ProcessorDataElement> elements;
        custom->getCustomDataElements(elements);
        writeValue<int32_t>(*stream, static_cast<int32_t>(elements.size()));
        for (const auto& element : elements)
        {
            writeBlock(*stream, element.getName().data(), static_cast<long long>(element.getName().size()));
            const auto bytes = contentOf(*element.getData());
            writeBlock(*stream, bytes.data(), static_cast<long long>(bytes.size()));
        }
    }
    writeValue<uint64_t>(*stream, stateTag);
    const std::string name = m_currentPresetName.toStdString();
    writeBlock(*stream, name.data(), static_cast<long long>(name.size()));
}

void ProcessorSettingsManager::setState(std::shared_ptr<files::MemoryStream> stream)
{
    if (stream == nullptr || stream->getLength() < 16)
        return;
    stream->setPosition(0);
    try
    {
        m_processor->loadState(stream);
        if (auto* custom = dynamic_cast<audio::BaseCustomData*>(m_processor))
            custom->setCustomDataElements(readElements(*stream));

        // The tag and name are optional: a state that ends before them leaves the current preset
        // name as it is. More than the 8 bytes of the tag must remain, since the name follows it.
        if (stream->getPosition() + 8 < stream->getLength())
        {
            const long long start = stream->getPosition();
            uint64_t tag = 0;
            stream->read(&tag, sizeof(tag));
            // With any other tag the position goes back to where the tag was read, so those bytes
            // count as not consumed.
            if (tag == stateTag)
            {
                const std::string name = stream->readString();
                m_currentPresetName = juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
                notifyNameChanged();
            }
            else
                stream->setPosition(start);
        }
    }
    catch (const std::length_error&)
    {
        // A state the processor cannot read changes nothing it had not already applied.
    }
}

void ProcessorSettingsManager::switchToAlternateSettings()
{
    // The live state has to be taken before setState overwrites it, and it goes into a new stream
    // because m_alternateSettings is the one about to be read. Switching twice comes back to the
    // first set.
    auto live = std::make_shared<files::MemoryStream>();
    getState(live);
    setState(m_alternateSettings);
    m_alternateSettings = live;
    // The two histories change places along with the settings, so that the steps stay with the set
    // they were recorded for.
    m_history.swapSteps(m_alternateHistory);
    notifyHistoryChanged();
}

void ProcessorSettingsManager::copyToAlternateSettings()
{
    getState(m_alternateSettings);
}

// Records the settings as they are now, so it has to be called before the change that the step is
// to take back.
void ProcessorSettingsManager::storeUndoState()
{
    auto state = std::make_shared<files::MemoryStream>();
    getState(state);
    m_history.pushUndo(state);
    notifyHistoryChanged();
}

bool ProcessorSettingsManager::applyAsOneStep(const std::function<bool()>& change)
{
    // The snapshot is taken before the change but pushed only on success, so a refused preset
    // leaves no empty step behind. Nothing is restored here: a change that returns false must
    // itself leave the settings as they were.
    auto before = std::make_shared<files::MemoryStream>();
    getState(before);
    if (!change())
        return false;
    m_history.pushUndo(before);
    notifyHistoryChanged();
    return true;
}

void ProcessorSettingsManager::undo()
{
    auto target = m_history.popUndo();
    if (target == nullptr)
        return;
    // The live state must be saved for redo before setState replaces it. With nothing to undo, the
    // method has already returned and neither history nor listeners notice.
    auto live = std::make_shared<files::MemoryStream>();
    getState(live);
    m_history.pushRedo(live);
    setState(target);
    notifyHistoryChanged();
}

void ProcessorSettingsManager::redo()
{
    auto target = m_history.popRedo();
    if (target == nullptr)
        return;
    auto live = std::make_shared<files::MemoryStream>();
    getState(live);
    // A redo is no new edit: with two more steps waiting after this one, they must stay available,
    // so the live state is pushed by the call that keeps them.
    m_history.pushUndoKeepingRedo(live);
    setState(target);
    notifyHistoryChanged();
}

// Sends no notifySettingsChanged itself. Callers do so once their whole change is in place, so
// that a preset load is not announced halfway.
void ProcessorSettingsManager::resetToDefaultSettings()
{
    // A whole set is restored: no value may be limited by a neighbour not reset yet.
    LoadingScope loading(*m_processor);
    // Indices may have gaps, hence hasParameter. Parameters in m_parametersToIgnore keep their
    // live value here, and loadPresetXml leaves them alone in the same way.
    for (int i = 0; i < m_processor->getNumOfParameters(); ++i)
        if (m_processor->hasParameter(i) && m_parametersToIgnore.count(i) == 0)
            m_processor->resetParameterValue(i);
    if (auto* custom = dynamic_cast<audio::BaseCustomData*>(m_processor))
        custom->setCustomDataElements({});
}

void ProcessorSettingsManager::addListener(Listener* listener)
{
    m_listeners.add(listener);
}

void ProcessorSettingsManager::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void ProcessorSettingsManager::setCurrentPresetName(const juce::String& name)
{
    m_currentPresetName = name;
    notifyNameChanged();
}

void ProcessorSettingsManager::notifyNameChanged()
{
    // A copy, so that a listener that sets another name does not change the text the remaining
    // listeners are given.
    const juce::String name = m_currentPresetName;
    m_listeners.call([&name](Listener& listener) { listener.presetNameChanged(name); });
}

void ProcessorSettingsManager::notifyHistoryChanged()
{
    m_listeners.call([](Listener& listener) { listener.historyChanged(); });
}

// Builds the tree and the flat list m_presets in step: the Index of a preset node is its position
// in that list. "Reset" has 0, factory files count on from 1 and user files follow them, so adding
// a factory file shifts the indices of all user presets.
void ProcessorSettingsManager::updatePresetTree()
{
    m_presetTree.removeAllChildren(nullptr);
    m_presets.clearQuick();
    m_presets.minimiseStorageOverheads();

    juce::ValueTree factoryNode(folderType);
    factoryNode.setProperty(nameProperty, translatedText("Factory presets"), nullptr);
    juce::ValueTree userNode(folderType);
    userNode.setProperty(nameProperty, translatedText("User presets"), nullptr);
    // A ValueTree is a handle to shared data, so presets added to factoryNode and userNode further
    // down appear in m_presetTree too.
    m_presetTree.addChild(factoryNode, 0, nullptr);
    m_presetTree.addChild(userNode, 1, nullptr);

    const juce::String resetName = translatedText("Reset");
    juce::ValueTree resetNode(presetType);
    resetNode.setProperty(nameProperty, resetName, nullptr);
    resetNode.setProperty(indexProperty, 0, nullptr);
    factoryNode.addChild(resetNode, 0, nullptr);
    m_presets.add({resetName, resetPath});

    m_resetPresetIndex = 0;
    int nextIndex = 1;
    loadPresetDirectory(factoryNode, m_factoryPresetFolder, nextIndex, true);
    loadPresetDirectory(userNode, m_userPresetFolder, nextIndex, false);
}

void ProcessorSettingsManager::loadPresetDirectory(juce::ValueTree& folderNode, const juce::File& folder,
                                                   int& nextIndex, bool factory)
{
    const auto subfolders = sortedChildren(folder, juce::File::findDirectories);
    // The folder's own files are numbered before those of its subfolders. Only direct subfolders
    // are looked into; anything deeper is not listed.
    addPresetFilesToFolderNode(folder, folderNode, nextIndex, factory);
    for (int i = 0; i < subfolders.size(); ++i)
    {
        juce::ValueTree node(folderType);
        addPresetFilesToFolderNode(subfolders[i], node, nextIndex, factory);
        node.setProperty(nameProperty, shownPresetName(subfolders[i].getFileNameWithoutExtension(), factory), nullptr);
        // Inserting at i places the subfolders ahead of the files added above. With two files and
        // one subfolder holding a third, the subfolder comes first in the tree, yet its file has
        // the highest index of the three. In the factory node "Reset" is pushed to the end in the
        // same way.
        folderNode.addChild(node, i, nullptr);
    }
}

void ProcessorSettingsManager::addPresetFilesToFolderNode(const juce::File& folder, juce::ValueTree& folderNode,
                                                          int& nextIndex, bool factory)
{
    const auto files = sortedChildren(folder, juce::File::findFiles);
    for (int i = 0; i < files.size(); ++i)
    {
        const juce::String name = shownPresetName(files[i].getFileNameWithoutExtension(), factory);
        juce::ValueTree node(presetType);
        node.setProperty(nameProperty, name, nullptr);
        node.setProperty(indexProperty, nextIndex, nullptr);
        folderNode.addChild(node, i, nullptr);
        // The list holds exactly nextIndex entries at this point, so set appends. As nextIndex is
        // a reference, the count runs on through all folders.
        m_presets.set(nextIndex, {name, files[i].getFullPathName()});
        ++nextIndex;
    }
}

bool ProcessorSettingsManager::setCurrentPresetIndex(int index)
{
    // "Reset" loads no file and cannot be refused, so its undo step is stored at once instead of
    // through applyAsOneStep.
    if (index == m_resetPresetIndex)
    {
        storeUndoState();
        m_currentPresetIndex = index;
        resetToDefaultSettings();
        m_currentPresetName =
            juce::isPositiveAndBelow(index, m_presets.size()) ? m_presets.getReference(index).name : juce::String();
        notifyNameChanged();
        m_processor->notifySettingsChanged();
        m_lastError.clear();
        return true;
    }

    // Copied, because loading calls listeners, and one that rebuilds the preset list would leave a
    // reference dangling. An index outside the list gives an empty path, which the next test
    // refuses.
    const PresetData entry =
        juce::isPositiveAndBelow(index, m_presets.size()) ? m_presets.getReference(index) : PresetData();
    if (!juce::File::isAbsolutePath(entry.path))
        return refuse(localization::translate("There is no such preset."));
    if (!applyAsOneStep([&] { return importFromPresetFile(juce::File(entry.path), entry.name); }))
        return false;
    // Set only after a successful load, so a refused preset does not move the selection.
    m_currentPresetIndex = index;
    return true;
}

bool ProcessorSettingsManager::stepPreset(int direction)
{
    const int count = getNumPresets();
    if (count == 0)
        return false;
    // Stepping back is written as adding count - 1, which keeps the sum from going below zero:
    // with 5 presets, index 0 and direction -1 give (0 + 4) % 5 = 4, the last one. The second "+
    // count" covers a negative current index. A direction of 0 steps forward.
    const int step = direction < 0 ? count - 1 : 1;
    return setCurrentPresetIndex(((m_currentPresetIndex + step) % count + count) % count);
}

void ProcessorSettingsManager::searchForPresets(const juce::String& text,
                                                std::vector<std::tuple<juce::String, juce::String>>& results) const
{
    results.clear();
    // An empty text matches every entry, "Reset" included.
    for (const auto& entry : m_presets)
        if (text.isEmpty() || entry.name.containsIgnoreCase(text))
            results.emplace_back(entry.name, entry.path);
}

std::unique_ptr<juce::XmlElement> ProcessorSettingsManager::createPresetXml(const juce::String& presetName)
{
    auto root = std::make_unique<juce::XmlElement>("Preset");
    auto* settings = new juce::XmlElement("ParameterSettings");
    for (int i = 0; i < m_processor->getNumOfParameters(); ++i)
    {
        if (!m_processor->hasParameter(i))
            continue;
        const auto description = m_processor->getParameterDescription(i);
        auto* parameter = settings->createNewChildElement("Parameter");
        parameter->setAttribute("id", i);
        parameter->setAttribute("unit", juce::String::fromUTF8(description.unit.c_str()));
        parameter->setAttribute("value", static_cast<double>(m_processor->getParameterValue(i)));
        parameter->setAttribute("name", juce::String::fromUTF8(description.name.c_str()));
    }
    // From here the root owns the element; the raw pointer stays valid for the attributes set
    // below.
    root->addChildElement(settings);
    settings->setAttribute("processor-id", PresetXml::processorIdText(m_processor->getUniqueIdentifier()));
    if (presetName.isNotEmpty())
        settings->setAttribute("preset-name", presetName);

    // Written even when there are no elements. On loading, the section then counts as present and
    // sets an empty list.
    auto* customData = root->createNewChildElement("CustomData");
    if (auto* custom = dynamic_cast<audio::BaseCustomData*>(m_processor))
    {
        std::vector<audio::ProcessorDataElement> elements;
        custom->getCustomDataElements(elements);
        for (const auto& element : elements)
        {
            const juce::String tag = juce::String::fromUTF8(element.getName().c_str());
            // The element's name becomes an XML tag, so it must be a valid one. savePresetFile and
            // copySettingsToClipboard turn this exception into a refusal, while createPresetText
            // lets it through to its caller.
            if (!juce::XmlElement::isValidXmlName(tag))
                throw std::invalid_argument("Custom data element name is not an XML name: " + element.getName());
            const auto bytes = contentOf(*element.getData());
            customData->createNewChildElement(tag)->setAttribute(
                "binaryData", PresetXml::encodeBinaryData(bytes.data(), bytes.size()));
        }
    }
    return root;
}

bool ProcessorSettingsManager::loadPresetXml(juce::XmlElement* root)
{
    // Tested ahead of the older format too, so a foreign document is turned away before anything
    // is reset.
    if (root == nullptr || PresetXml::findParameterSettings(*root) == nullptr)
        return refuse(localization::translate("The text is not a preset: it has no ParameterSettings element."));

    if (isLegacyPreset(*root))
    {
        // The older format is tried on settings that have already been reset, so this snapshot is
        // what brings them back if it fails.
        auto before = std::make_shared<files::MemoryStream>();
        getState(before);
        LoadingScope loading(*m_processor);
        resetToDefaultSettings();
        if (checkForLegacyPreset(root))
        {
            m_processor->notifySettingsChanged();
            m_lastError.clear();
            return true;
        }
        loading.end();
        setState(before);
        return refuse(localization::translate("The preset's older format could not be read."));
    }

    // Everything is read and checked before the settings are touched.
    PresetContent content;
    std::string error;
    if (!PresetXml::read(*root, content, error))
        return refuse(error);
    if (content.hasProcessorId && std::find(m_acceptedProcessorIds.begin(), m_acceptedProcessorIds.end(),
                                            content.processorId) == m_acceptedProcessorIds.end())
        return refuse(localization::translate("The preset was made for another processor."));

    {
        // The inner block ends the loading state right after the notification, so the custom data
        // below is set with the flag as it was on entry.
        LoadingScope loading(*m_processor);
        resetToDefaultSettings();
        if (content.presetName.isNotEmpty())
            setCurrentPresetName(content.presetName);
        // An index this processor does not have is dropped, so a preset with additional parameters
        // still loads. A parameter the preset does not mention keeps the default it was just reset
        // to.
        for (const auto& parameter : content.parameters)
            if (m_parametersToIgnore.count(parameter.index) == 0 && m_processor->hasParameter(parameter.index))
                m_processor->setParameterValueAndNotifyAsGesture(parameter.index, parameter.value);
        m_processor->notifySettingsChanged();
    }
    // Without a CustomData section, the empty list set by resetToDefaultSettings stands.
    if (auto* custom = dynamic_cast<audio::BaseCustomData*>(m_processor))
        if (content.hasCustomData)
            custom->setCustomDataElements(content.customData);
    m_lastError.clear();
    return true;
}

bool ProcessorSettingsManager::importFromPresetFile(const juce::File& file, const juce::String& presetName, bool)
{
    std::string error;
    const auto root = PresetXml::readFile(file, error);
    if (root == nullptr)
        return refuse(error);
    if (!loadPresetXml(root.get()))
        return false;
    // Comes after the load, which may have set the name found in the document: the given name, or
    // else the file's name, has the last word.
    setCurrentPresetName(presetName.isNotEmpty() ? presetName : file.getFileNameWithoutExtension());
    return true;
}

bool ProcessorSettingsManager::savePresetFile(const juce::File& file)
{
    const auto failed = [this, &file](const std::string& reason)
    {
        return refuse(replaced(replaced(localization::translate("The preset could not be saved as #FILE#: #REASON#"),
                                        "#FILE#", file.getFullPathName().toStdString()),
                               "#REASON#", reason));
    };
    try
    {
        // No name goes into the document, since importing a file takes the name from the file or
        // the caller anyway. A renamed file thus shows its new name.
        const juce::String text = PresetXml::toText(*createPresetXml({}));
        // The pointer leads into text, which must therefore stay unchanged until the write is
        // done.
        const auto bytes = text.toRawUTF8();
        const auto size = static_cast<int>(text.getNumBytesAsUTF8());

        files::AtomicFileWriter writer(files::File(file.getFullPathName().toStdString()));
        // After a short write the condition is already true and commit() is not called, so an
        // incomplete document is never committed.
        if (writer.getStream()->write(bytes, size) != size || !writer.commit())
            return failed(writer.getError().empty() ? localization::translate("The file could not be written.")
                                                    : writer.getError());
    }
    catch (const std::invalid_argument&)
    {
        // createPresetXml throws this for an element name that cannot be a tag; the user gets a
        // translated message in place of the exception's own text.
        return failed(unwritableMessage());
    }
    catch (const std::exception& e)
    {
        return failed(e.what());
    }
    m_lastError.clear();
    // Only a completed save changes the current name.
    setCurrentPresetName(file.getFileNameWithoutExtension());
    return true;
}

juce::String ProcessorSettingsManager::createPresetText(const juce::String& presetName)
{
    return PresetXml::toText(*createPresetXml(presetName));
}

bool ProcessorSettingsManager::loadPresetText(const juce::String& text)
{
    std::string error;
    const auto root = PresetXml::parse(text, error);
    if (root == nullptr)
        return refuse(replaced(localization::translate("The text is not a preset: #REASON#"), "#REASON#", error));
    return loadPresetXml(root.get());
}

bool ProcessorSettingsManager::copySettingsToClipboard()
{
    try
    {
        juce::SystemClipboard::copyTextToClipboard(createPresetText(m_currentPresetName));
        // On X11 the framework leaves its claim on the clipboard in the client's output buffer;
        // reading the clipboard back is a round trip that sends it, so that other programs see
        // the text at once rather than after the next window event.
        juce::SystemClipboard::getTextFromClipboard();
    }
    catch (const std::invalid_argument&)
    {
        return refuse(unwritableMessage());
    }
    m_lastError.clear();
    return true;
}

bool ProcessorSettingsManager::pasteSettingsFromClipboard()
{
    const juce::String text = juce::SystemClipboard::getTextFromClipboard();
    // Text that is refused leaves no undo step, and the reason from loadPresetText remains in
    // m_lastError.
    return applyAsOneStep([&] { return loadPresetText(text); });
}

bool ProcessorSettingsManager::importPresetFileAsStep(const juce::File& file)
{
    // The empty name makes importFromPresetFile use the file's own.
    return applyAsOneStep([&] { return importFromPresetFile(file, {}); });
}

void ProcessorSettingsManager::resetAsStep()
{
    applyAsOneStep(
        [this]
        {
            resetToDefaultSettings();
            setCurrentPresetName(juce::isPositiveAndBelow(m_resetPresetIndex, m_presets.size())
                                     ? m_presets.getReference(m_resetPresetIndex).name
                                     : translatedText("Reset"));
            m_processor->notifySettingsChanged();
            // A reset cannot be refused, so the step is recorded each time.
            return true;
        });
    m_lastError.clear();
}

// Returns false so that a caller can store the reason and fail in a single return statement. The
// methods that succeed clear the reason themselves.
bool ProcessorSettingsManager::refuse(const std::string& reason)
{
    m_lastError = reason;
    return false;
}
} // namespace velmor
