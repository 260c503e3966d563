/*
 * Connects the answer dialog's end message to its handler and registers the private-folders test
 * environment.
 */
#include "NuExplorer/Dialogs/Accounts/tests/AccountWindowFixture.h"

namespace atest {

BEGIN_MESSAGE_MAP(AnswerDialog, COrbDialog)
  ON_MESSAGE(AnswerDialog::kEnd, OnEnd)
END_MESSAGE_MAP()

const auto* const g_folders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

}  // namespace atest
