/*
 * Lets the user walk through folders, preview a file and hand chosen files to listeners.
 * Navigation from the box, the buttons, the keys and the rows ends in showFolder, which points
 * m_contents at the folder. That list is filled on the m_scanner thread with this object as its
 * filter, and its change messages reach changeListenerCallback, which updates the box and the
 * rows. Row numbers are indices into m_contents, so painting, choosing, dragging and previewing
 * read their file from there. m_playingRow ties the preview to the icons, the selection and the
 * Space key, and is -1 when nothing plays.
 */
#include "wizard/browser/MediaFileBrowser.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/TranslatedText.h"
#include "engine/AudioIO.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/codec/MediaFileFormatManager.h"
#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"

using velmor::audio::AudioIO;

using velmor::ui::BaseTheme;
using velmor::ui::DockPosition;
using velmor::ui::FontAwesome_ptr;
using velmor::ui::IconButton;

namespace velmor::wizard
{

namespace properties = velmor::editing::properties;

namespace
{
juce::File defaultFolder()
{
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    return music.isDirectory() ? music : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}
} // namespace

MediaFileBrowser::MediaFileBrowser(velmor::files::MediaFileFormatManager* formats, AudioIO* audio)
    : juce::FileFilter(translatedText("All supported media files")), m_formats(formats), m_audio(audio),
      m_iconFont(juce::Font(FontAwesome_ptr).withHeight(14.0f))
{
    m_name = "Media File Browser";
    m_allowedPositions.insert(DockPosition::Floating);
    setName(translatedText("Media File Browser"));

    m_folderButton = std::make_unique<IconButton>("", "");
    m_folderButton->setIconText(FontAwesomeIcons::FOLDER);
    m_folderButton->addListener(this);
    addAndMakeVisible(*m_folderButton);
    m_upButton = std::make_unique<IconButton>("", "");
    m_upButton->setIconText(FontAwesomeIcons::ARROW_UP);
    m_upButton->addListener(this);
    addAndMakeVisible(*m_upButton);

    m_scanner.startThread(juce::Thread::Priority::low);

    // A stored path that no longer exists falls back to the music folder.
    auto startText = properties::_gPropertiesContainer.getProperty<std::string>(properties::mediaBrowserFolder, "");
    juce::String start = juce::String::fromUTF8(startText.c_str());
    if (start.isEmpty() || !juce::File::isAbsolutePath(start) || !juce::File(start).exists())
        start = defaultFolder().getFullPathName();

    // Passing this makes isFileSuitable and isDirectorySuitable decide what is listed. The
    // contents list must exist before the list box gets its model, because setModel asks
    // getNumRows, which reads m_contents.
    m_contents = std::make_unique<juce::DirectoryContentsList>(this, m_scanner);
    m_contents->setDirectory(juce::File(start), true, true);
    m_contents->addChangeListener(this);

    m_list = std::make_unique<juce::ListBox>();
    addAndMakeVisible(*m_list);
    m_list->setModel(this);

    m_folderBox = std::make_unique<juce::ComboBox>("currentFolderCombo");
    addAndMakeVisible(*m_folderBox);
    m_folderBox->setEditableText(true);
    m_folderBox->setJustificationType(juce::Justification::centredLeft);
    m_folderBox->addListener(this);
    m_folderBox->setText(start, juce::dontSendNotification);

    juce::File::findFileSystemRoots(m_roots);
    // A root's id is its index in m_roots plus rootItemBaseId, so comboBoxChanged can find it
    // again: the third root gets 4096 + 2 = 4098.
    for (int i = 0; i < m_roots.size(); ++i)
    {
        const auto& root = m_roots.getReference(i);
        auto text = root.getFullPathName();
        if (root.isOnHardDisk())
        {
            const auto volume = root.getVolumeLabel();
            text << " [" << (volume.isEmpty() ? translatedText("Hard Drive") : volume) << "]";
        }
        else if (root.isOnCDRomDrive())
            text << " [" << translatedText("CD/DVD drive") << "]";
        m_folderBox->addItem(text, rootItemBaseId + i);
    }
    m_folderBox->addSeparator();
    // These ids are JUCE's own location constants, which comboBoxChanged casts back. They lie
    // above 0, which a ComboBox keeps for no selection, and below 4096, so they are not taken for
    // roots.
    m_folderBox->addItem(translatedText("Desktop"), juce::File::userDesktopDirectory);
    m_folderBox->addItem(translatedText("My Documents"), juce::File::userDocumentsDirectory);
    m_folderBox->addItem(translatedText("My Music"), juce::File::userMusicDirectory);
    m_folderBox->addItem(translatedText("My Videos"), juce::File::userMoviesDirectory);
    m_folderBox->addItem(translatedText("My Pictures"), juce::File::userPicturesDirectory);

    m_playingRow = -1;
    addKeyListener(this);
    m_watcher.addListener(this);
    if (m_contents->getDirectory().isDirectory())
        m_watcher.addFolder(m_contents->getDirectory());
    // Comes last because it triggers resized, which uses the box, the list and both buttons.
    setSize(600, 400);
}

MediaFileBrowser::~MediaFileBrowser()
{
    removeKeyListener(this);
    m_watcher.removeListener(this);
    // Stores whatever the box shows; the constructor tests the path before using it, so text that
    // names nothing leads to the default folder.
    properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder, m_folderBox->getText().toStdString(),
                                                  true);
    m_contents->removeChangeListener(this);
    // The contents list is a client of m_scanner and leaves it when destroyed. m_scanner is
    // declared later and would by default be destroyed first, so the list is deleted here while
    // the thread object still exists.
    m_contents.reset();
    m_folderButton.reset();
    m_list.reset();
    m_folderBox.reset();
    m_scanner.stopThread(2000);
}

void MediaFileBrowser::setMultipleSelectionEnabled(bool enabled)
{
    // Kept beside the list's own setting because keyPressed needs it to decide on Command+A.
    m_multipleSelection = enabled;
    m_list->setMultipleSelectionEnabled(enabled);
}

void MediaFileBrowser::showFolder(const juce::File& folder)
{
    // Box and rows are not touched here; they follow in changeListenerCallback. The two flags ask
    // for folders and files.
    m_contents->setDirectory(folder, true, true);
}

void MediaFileBrowser::resized()
{
    const int width = getWidth();
    m_folderBox->setBounds(8, 8, width - 80, 24);
    m_upButton->setBounds(width - 64, 8, 24, 24);
    m_folderButton->setBounds(width - 32, 8, 24, 24);
    m_list->setBounds(8, 40, width - 16, getHeight() - 48);
}

int MediaFileBrowser::getNumRows()
{
    // Takes the list's own lock: the scanning thread adds entries meanwhile.
    return m_contents->getNumFiles();
}

void MediaFileBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
    {
        g.fillAll(getLookAndFeel().findColour(BaseTheme::highlightColourId));
        g.setColour(juce::Colours::black);
    }
    else
        g.setColour(juce::Colours::white);
    // A list box may ask for rows past the end, and a rescan can shorten the list between layout
    // and painting.
    if (row < 0 || row >= getNumRows())
        return;
    const auto file = m_contents->getFile(row);
    // Remembers the text font, since the icons are drawn with m_iconFont and the name needs the
    // former one back.
    const auto font = g.getCurrentFont();
    g.setFont(m_iconFont);
    if (file.isDirectory())
        g.drawText(FontAwesomeIcons::FOLDER, 0, 0, 24, height, juce::Justification::centred);
    else
    {
        g.drawText(row == m_playingRow ? FontAwesomeIcons::STOP : FontAwesomeIcons::PLAY, width - 24, 4, 24, height - 8,
                   juce::Justification::centred);
        g.drawText(FontAwesomeIcons::FILE_AUDIO_O, 0, 0, 24, height, juce::Justification::centred);
    }
    g.setFont(font.withHeight(15.0f));
    g.drawText(file.getFileName(), 24, 0, juce::jmax(0, width - 48), height, juce::Justification::centredLeft, true);
}

// The strip that reacts is 32 pixels wide, a little more than the 24-pixel icon: in a row 584
// pixels wide, a click at x = 551 is ignored and one at 552 counts.
void MediaFileBrowser::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    // Only the play icon at the row's right end starts or stops a preview.
    if (event.x < m_list->getVisibleRowWidth() - 32)
        return;
    if (m_playingRow == -1)
        startPlayback(row);
    else if (m_playingRow == row)
        stopPlayback(true);
}

void MediaFileBrowser::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    choose(row);
}

void MediaFileBrowser::returnKeyPressed(int lastRowSelected)
{
    choose(lastRowSelected);
}

// Double click and Return both end here: a folder is opened, a file is reported.
void MediaFileBrowser::choose(int row)
{
    const auto file = m_contents->getFile(row);
    if (file.isDirectory())
    {
        showFolder(file);
        return;
    }
    // Loops over a copy, so a listener may remove itself from m_listeners during the call.
    for (auto* listener : std::list<Listener*>(m_listeners))
        listener->fileSelected(file);
}

void MediaFileBrowser::selectedRowsChanged(int)
{
    // A running preview follows the selection: with row 2 playing, moving to file row 3 starts
    // that one. A folder row leaves the preview as it is, and with nothing playing the selection
    // stays silent.
    if (m_playingRow != -1)
        startPlayback(firstSelectedRow());
}

// Gives the lowest selected row, or -1 for none. That is also the idle value of m_playingRow,
// which the Space key relies on.
int MediaFileBrowser::firstSelectedRow() const
{
    const auto rows = m_list->getSelectedRows();
    return rows.isEmpty() ? -1 : rows[0];
}

juce::var MediaFileBrowser::getDragSourceDescription(const juce::SparseSet<int>& rows)
{
    juce::Array<juce::var> paths;
    const int count = getNumRows();
    for (int i = 0; i < rows.size(); ++i)
    {
        const int row = rows[i];
        // One folder or outdated row cancels the whole drag: rows 1 and 2 as files with row 3 as a
        // folder give an empty var, not two paths.
        if (row < 0 || row >= count || m_contents->getFile(row).isDirectory())
            return {};
        paths.add(m_contents->getFile(row).getFullPathName());
    }
    return paths;
}

bool MediaFileBrowser::isFileSuitable(const juce::File& file) const
{
    if (m_formats == nullptr)
        return false;
    // Turns "Song.MP3" into "mp3". The comparison below is exact, so a format has to list its
    // extensions in lower case and without the dot.
    const auto extension = file.getFileExtension().fromFirstOccurrenceOf(".", false, false).toLowerCase().toStdString();
    for (const auto& format : m_formats->getFormats())
    {
        if (!format->canLoad())
            continue;
        // Held in a local because extensions may refer into it and must stay valid during the
        // search.
        const auto filter = format->getFileFilter();
        const auto& extensions = filter.getExtensions();
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
            return true;
    }
    return false;
}

bool MediaFileBrowser::isDirectorySuitable(const juce::File& folder) const
{
    return !folder.isHidden();
}

void MediaFileBrowser::buttonClicked(juce::Button* button)
{
    if (button == m_upButton.get())
        showFolder(m_contents->getDirectory().getParentDirectory());
    else if (button == m_folderButton.get())
    {
        // launchAsync returns at once, so the chooser is a member to outlive this call. A
        // cancelled dialog yields an empty File, which the callback ignores.
        m_chooser = std::make_unique<juce::FileChooser>(translatedText("Please choose a folder"),
                                                        m_contents->getDirectory(), juce::String(), true, false);
        m_chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                               [this](const juce::FileChooser& chooser)
                               {
                                   if (chooser.getResult() != juce::File())
                                       showFolder(chooser.getResult());
                               });
    }
}

void MediaFileBrowser::comboBoxChanged(juce::ComboBox* box)
{
    if (box != m_folderBox.get())
        return;
    // The id tells the source: 4098 is m_roots[2], a smaller positive id is a special location,
    // and 0 means typed text. Text that is not an absolute path leaves folder empty, which clears
    // the box and keeps the listing.
    const int id = box->getSelectedId();
    juce::File folder;
    if (id >= rootItemBaseId)
        folder =
            juce::isPositiveAndBelow(id - rootItemBaseId, m_roots.size()) ? m_roots[id - rootItemBaseId] : juce::File();
    else if (id > 0)
        folder = juce::File::getSpecialLocation(static_cast<juce::File::SpecialLocationType>(id));
    else if (juce::File::isAbsolutePath(box->getText()))
        folder = juce::File(box->getText());
    if (folder != juce::File() && folder.exists())
        m_watcher.addFolder(folder);
    box->setText(folder.getFullPathName(), juce::dontSendNotification);
    if (folder.isDirectory())
        showFolder(folder);
}

void MediaFileBrowser::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Sent without notification, or the box would call comboBoxChanged and start navigating again.
    m_folderBox->setText(m_contents->getDirectory().getFullPathName(), juce::dontSendNotification);
    m_list->updateContent();
}

void MediaFileBrowser::folderChanged(const juce::File&)
{
    // Rescans the folder shown whichever watched folder reported, as the watcher can also hold
    // folders opened earlier through the box.
    m_contents->refresh();
}

bool MediaFileBrowser::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    if (mods.isCommandDown())
    {
        if (key.getKeyCode() == 'a' || key.getKeyCode() == 'A')
        {
            // Returning false hands the key on to other handlers, here because selecting all rows
            // makes no sense in single selection.
            if (!m_multipleSelection)
                return false;
            m_list->selectRangeOfRows(0, getNumRows() - 1, true);
            return true;
        }
        return false;
    }
    if (mods.isAnyModifierKeyDown())
        return false;
    const int first = firstSelectedRow();
    if (key.getKeyCode() == juce::KeyPress::leftKey)
    {
        showFolder(m_contents->getDirectory().getParentDirectory());
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::rightKey)
    {
        const auto file = first >= 0 ? m_contents->getFile(first) : juce::File();
        if (!file.isDirectory())
            return false;
        showFolder(file);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        // With nothing selected and nothing playing both sides are -1, so stopPlayback is told not
        // to repaint a row. With row 4 selected, Space stops it if it is the playing row and
        // starts it otherwise.
        if (first == m_playingRow)
            stopPlayback(first >= 0);
        else
            startPlayback(first);
        return true;
    }
    return false;
}

void MediaFileBrowser::startPlayback(int row)
{
    const auto file = m_contents->getFile(row);
    if (file.getFullPathName().isNotEmpty() && file.isDirectory())
        return;
    if (m_formats == nullptr || m_audio == nullptr)
        return;
    std::string error;
    const auto decoder = m_formats->createAudioDecoderFromFile(
        velmor::files::File(file.getFullPathName().toStdString()), error, nullptr);
    if (decoder == nullptr || !m_audio->connectSource(decoder))
        return;
    m_audio->play(0, {0, decoder->getNumOfSourceSamples()}, false);
    // Set after the source was connected, so a file that cannot be decoded leaves the former row
    // marked.
    m_playingRow = row;
    m_list->repaintRow(row);
}

void MediaFileBrowser::stopPlayback(bool repaintRow)
{
    // Has to come before the reset, which loses the row number. The painting itself happens later
    // and by then finds -1, so the row shows the play icon again.
    if (repaintRow)
        m_list->repaintRow(m_playingRow);
    m_playingRow = -1;
    if (m_audio != nullptr)
    {
        m_audio->pause();
        m_audio->connectSource(nullptr);
    }
}

} // namespace velmor::wizard
