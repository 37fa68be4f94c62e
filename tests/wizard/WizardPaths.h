#pragma once

// How each cleaning wizard page is reached from the start page, for tests that visit them all.

#include "gui/wizard/Wizard.h"
#include "gui/wizard/WizardPage.h"
#include "wizard/WizardPageIds.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace velmor::wizard;

namespace zelvane::test
{
/** The pages shown on the way from the start page to each page, the page itself last. */
inline const std::map<int, std::vector<int>>& wizardPathsFromTheStart()
{
    using namespace wizardpages;
    static const std::map<int, std::vector<int>> paths = {
        {start, {}},
        {importFiles, {importFiles}},
        {record, {record}},
        {restoration, {importFiles, restoration}},
        {exportChoice, {importFiles, restoration, exportChoice}},
        {burn, {importFiles, restoration, exportChoice, burn}},
        {exportFiles, {importFiles, restoration, exportChoice, exportFiles}},
        {progress, {importFiles, restoration, exportChoice, exportFiles, progress}}};
    return paths;
}

/** Shows the page, walking the page graph from the start page; from any page the start is
    reached directly or through the export choice. */
inline void reachWizardPage(velmor::wizard::Wizard& wizard, int id)
{
    using namespace wizardpages;
    wizard.showPage(wizard.findPage(start));
    if (wizard.getCurrentPage()->getPageId() != start)
    {
        wizard.showPage(wizard.findPage(exportChoice));
        wizard.showPage(wizard.findPage(start));
    }
    for (int step : wizardPathsFromTheStart().at(id))
        ASSERT_TRUE(wizard.showPage(wizard.findPage(step))) << id << " " << step;
    ASSERT_EQ(wizard.getCurrentPage()->getPageId(), id);
}
} // namespace zelvane::test
