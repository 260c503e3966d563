// The one-call shell operation on real folders: renames that never replace
// or merge, deletions that ask first (No by default) and go to the trash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Shell/ShFileOperation.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageBox.h"
#include "ShellFixture.h"

namespace {

namespace fs = std::filesystem;

// A double-NUL-terminated list of one path, in Windows form.
std::u16string List(const std::string& native) {
  std::u16string list = Platform::FromNativePath(native);
  // The string's own terminator follows this NUL, which makes the two that end the list.
  list.push_back(u'\0');
  return list;
}

// Runs one operation and returns its result code. The structure only points at the lists, so both
// are locals that live until the call is over. An empty target becomes a null pointer, as
// deletions have none. The aborted flag is copied out only when asked for.
int Operate(UINT function, const std::string& from, const std::string& to, FILEOP_FLAGS flags, BOOL* aborted = nullptr) {
  const std::u16string source = List(from), target = List(to);
  SHFILEOPSTRUCTW op;
  op.wFunc = function;
  op.pFrom = source.c_str();
  op.pTo = to.empty() ? nullptr : target.c_str();
  op.fFlags = flags;
  const int result = SHFileOperationW(&op);
  if (aborted) *aborted = op.fAnyOperationsAborted;
  return result;
}

// Answers each message box with a fixed button and records its type. It registers itself for its
// own lifetime, so a test sets the answer by declaring one, and the number of recorded types tells
// how often the user was asked.
class Answering final : public Platform::MessageBoxPresenter {
 public:
  explicit Answering(int answer) : m_answer(answer) { Platform::SetMessageBoxPresenter(this); }
  // Takes the presenter out again, so no later box reaches a destroyed object.
  ~Answering() override { Platform::SetMessageBoxPresenter(nullptr); }
  int Show(HWND, const std::u16string&, const std::u16string&, UINT type) override {
    types.push_back(type);
    return m_answer;
  }
  std::vector<UINT> types;

 private:
  int m_answer;
};

class ShFileOperation : public ShellFixture {
 protected:
  // Creates the folder with its parents and returns the full path, while WriteFile takes a path
  // relative to the root.
  std::string Dir(const std::string& rel) {
    fs::create_directories(root_ + "/" + rel);
    return root_ + "/" + rel;
  }
};

// Each case builds its folders, tries one rename and then looks at marker files to see what really
// moved. Plan and plan are two folders on a case-sensitive file system, so changing only the case
// is a rename when the other is absent and a conflict when it exists.
TEST_F(ShFileOperation, RenameNeverReplacesOrMerges) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::string from, to;
    int result;
    bool moved;
  } cases[] = {
      {"free name", {"Plan"}, "Plan", "Plans", 0, true},
      {"case only", {"Plan"}, "Plan", "plan", 0, true},
      {"onto another folder", {"Plan", "Budget"}, "Plan", "Budget", 183, false},
      {"onto the other case of a second folder", {"Plan", "plan"}, "Plan", "plan", 183, false},
      {"missing source", {}, "Plan", "Plans", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case names its folder, r-0 to r-4, so cases cannot meet each other's files.
    const std::string base = Dir(std::string("r-") + std::to_string(&c - cases));
    for (const std::string& f : c.folders) {
      fs::create_directories(base + "/" + f);
      // Cuts the root and its slash off again, because WriteFile adds them. The marker carries its
      // folder's name, so its origin can be told after a move.
      WriteFile(base.substr(root_.size() + 1) + "/" + f + "/inside-" + f, f);
    }
    EXPECT_EQ(Operate(FO_RENAME, base + "/" + c.from, base + "/" + c.to, 0), c.result);
    if (c.moved) {
      EXPECT_TRUE(fs::exists(base + "/" + c.to + "/inside-" + c.from));
      EXPECT_FALSE(fs::exists(base + "/" + c.from));
    }
    for (const std::string& f : c.folders)
      if (!c.moved) {
        EXPECT_TRUE(fs::exists(base + "/" + f + "/inside-" + f)) << f << " untouched";
        // The source's marker may be in the source only: after Plan onto Budget fails, Plan still
        // holds inside-Plan and Budget does not.
        EXPECT_EQ(fs::exists(base + "/" + f + "/inside-" + c.from), f == c.from) << "nothing merged into " << f;
      }
  }
  // A plain rename would replace an empty folder or a file of that name.
  Dir("files/Empty");
  Dir("files/Full");
  WriteFile("files/Full/x", "x");
  WriteFile("files/a.txt", "a");
  WriteFile("files/b.txt", "b");
  EXPECT_EQ(Operate(FO_RENAME, root_ + "/files/Full", root_ + "/files/Empty", 0), 183);
  EXPECT_TRUE(fs::exists(root_ + "/files/Full/x"));
  EXPECT_EQ(Operate(FO_RENAME, root_ + "/files/a.txt", root_ + "/files/b.txt", 0), 183);
  // Both contents are checked, since a replaced target would still exist under its name.
  EXPECT_EQ(testsupport::ReadFile(root_ + "/files/b.txt"), "b");
  EXPECT_EQ(testsupport::ReadFile(root_ + "/files/a.txt"), "a");
}

TEST_F(ShFileOperation, DeleteAsksFirstAndNoIsTheDefault) {
  const std::string folder = Dir("Old");
  // Empties the record of earlier boxes, so the count below belongs to this deletion alone.
  Platform::Headless::TakeMessageBoxes();
  BOOL aborted = FALSE;
  // No presenter is set, so the box takes its default button; that is No, and the deletion ends as
  // aborted.
  EXPECT_EQ(Operate(FO_DELETE, folder, "", FOF_ALLOWUNDO, &aborted), 1223);
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(fs::exists(folder));
  const auto boxes = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The mask keeps the button set in the lowest digit and the default button in the third, and
  // leaves out the icon digit between them.
  EXPECT_EQ(boxes[0].type & 0xF0Fu, MB_YESNO | MB_DEFBUTTON2);
  EXPECT_NE(boxes[0].text.find(u"'Old'"), std::u16string::npos);
}

TEST_F(ShFileOperation, DeleteAfterYesGoesToTheTrashAndWithoutAskingWhenTold) {
  const std::string kept = Dir("ToTrash");
  WriteFile("ToTrash/a.txt", "a");
  {
    // The inner scope unregisters this presenter before the next one is set.
    Answering yes(IDYES);
    EXPECT_EQ(Operate(FO_DELETE, kept, "", FOF_ALLOWUNDO), 0);
    EXPECT_EQ(yes.types.size(), 1u);
  }
  EXPECT_FALSE(fs::exists(kept));
  // The fixture clears XDG_DATA_HOME, so the trash is found under the temporary HOME.
  EXPECT_TRUE(fs::exists(root_ + "/home/.local/share/Trash/files/ToTrash/a.txt"));

  const std::string gone = Dir("ForGood");
  // Would answer No, so a question would show both in the recorded types and in the folder being
  // left in place.
  Answering no(IDNO);
  EXPECT_EQ(Operate(FO_DELETE, gone, "", FOF_NOCONFIRMATION), 0);
  EXPECT_TRUE(no.types.empty()) << "not asked";
  EXPECT_FALSE(fs::exists(gone));
  // A copy is not carried out. Both paths are gone by now, yet the result differs from the 2 that
  // a rename gives for a missing source.
  EXPECT_EQ(Operate(FO_COPY, kept, gone, FOF_NOCONFIRMATION), 120);
}

}  // namespace
