// The feature tester's buttons of local files and the shell.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "NuCommon/FileReadable.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Dialogs/TestHarness/DirectoryChangeLogger.h"
#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UnitTest/OrbThreadAsyncTask.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/MFC/FileDialog.h"
#include "Platform/Shell/ChangeNotify.h"
#include "Platform/Shell/Com.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileInformation.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Window/Window.h"
#include "Platform/Xml/XmlDom.h"

#ifndef OFN_OVERWRITEPROMPT
#define OFN_OVERWRITEPROMPT 0x00000002u
#endif

namespace {

// The last number a parallel copy took; never reset.
std::atomic<int> g_copyTestCounter{0};

const char16_t kXmlText1[] =
    u"<?xml version=\"1.0\"?>\r\n"
    u"<document string=\"tapito\" float=\"3.14\" double=\"3.14\" integer=\"1318\">\r\n"
    u"\t<child>Hello, World!</child>\r\n"
    u"</document>";

const char16_t kXmlText2[] =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    u"<D:multistatus xmlns:D=\"DAV:\">"
    u"<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">"
    u"\t<D:href>/</D:href>"
    u"\t<D:propstat>"
    u"\t\t<D:prop>"
    u"\t\t\t<lp1:resourcetype><D:collection/></lp1:resourcetype>"
    u"\t\t\t<lp1:creationdate>2015-07-17T08:08:00Z</lp1:creationdate>"
    u"\t\t\t<lp1:getlastmodified>Fri, 17 Jul 2015 08:08:00 GMT</lp1:getlastmodified>"
    u"\t\t</D:prop>"
    u"\t\t<D:status>HTTP/1.1 200 OK</D:status>"
    u"\t</D:propstat>"
    u"</D:response>"
    u"<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">"
    u"\t<D:href>/ABCD.txt</D:href>"
    u"\t<D:propstat>"
    u"\t\t<D:prop>"
    u"\t\t\t<lp1:resourcetype/>"
    u"\t\t\t<lp1:creationdate>2015-07-09T06:28:58Z</lp1:creationdate>"
    u"\t\t\t<lp1:getcontentlength>32</lp1:getcontentlength>"
    u"\t\t\t<lp1:getlastmodified>Mon, 29 Jun 2015 08:39:16 GMT</lp1:getlastmodified>"
    u"\t\t</D:prop>"
    u"\t\t<D:status>HTTP/1.1 200 OK</D:status>"
    u"\t</D:propstat>"
    u"</D:response>"
    u"</D:multistatus>";

// A document made as the DOM's users make it; null when the class is not
// there.
IXMLDOMDocument* NewDocument() {
  IUnknown* unknown = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown))))
    return nullptr;
  IXMLDOMDocument* document = nullptr;
  if (FAILED(OleRun(unknown)) ||
      FAILED(unknown->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document))))
    document = nullptr;
  unknown->Release();
  return document;
}

BSTR Bstr(const char16_t* text) { return SysAllocString(reinterpret_cast<const WCHAR*>(text)); }

// The text of the node the path selects; false when there is none.
bool SelectedText(IXMLDOMNode* node, const char16_t* path, CString& text) {
  BSTR query = Bstr(path);
  IXMLDOMNode* found = nullptr;
  const HRESULT hr = node->selectSingleNode(query, &found);
  SysFreeString(query);
  if (hr != S_OK || !found) return false;
  BSTR value = nullptr;
  found->get_text(&value);
  text = CString(reinterpret_cast<const char16_t*>(value ? value : u""));
  SysFreeString(value);
  found->Release();
  return true;
}

bool HasNode(IXMLDOMNode* node, const char16_t* path) {
  BSTR query = Bstr(path);
  IXMLDOMNode* found = nullptr;
  const HRESULT hr = node->selectSingleNode(query, &found);
  SysFreeString(query);
  if (found) found->Release();
  return hr == S_OK;
}

bool LoadXml(IXMLDOMDocument* document, const char16_t* text) {
  BSTR source = Bstr(text);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  document->loadXML(source, &loaded);
  SysFreeString(source);
  return loaded == VARIANT_TRUE;
}

// The first document: the type of the "integer" attribute's value.
void ReadAttributeType(IXMLDOMDocument* document) {
  IXMLDOMElement* root = nullptr;
  if (!LoadXml(document, kXmlText1) || document->get_documentElement(&root) != S_OK) return;
  BSTR name = Bstr(u"integer");
  IXMLDOMNode* attribute = nullptr;
  if (root->getAttributeNode(name, &attribute) == S_OK) {
    VARIANT value;
    VariantInit(&value);
    attribute->get_nodeValue(&value);
    std::printf("type = %d\n", value.vt);
    std::fflush(stdout);
    const CString text(value.vt == VT_BSTR ? reinterpret_cast<const char16_t*>(value.bstrVal) : u"");
    (void)text;
    VariantClear(&value);
    attribute->Release();
  }
  SysFreeString(name);
  root->Release();
}

// The second document: each response's href, its kind (collection or
// length) and its creation date.
void WalkResponses(IXMLDOMDocument* document) {
  IXMLDOMElement* root = nullptr;
  if (!LoadXml(document, kXmlText2) || document->get_documentElement(&root) != S_OK) return;
  IXMLDOMNodeList* children = nullptr;
  root->get_childNodes(&children);
  long count = 0;
  children->get_length(&count);
  for (long i = 0; i < count; ++i) {
    IXMLDOMNode* response = nullptr;
    if (children->get_item(i, &response) != S_OK) break;
    CString href, length, created;
    bool complete = SelectedText(response, u"D:href", href);
    if (complete && !HasNode(response, u"D:propstat/D:prop/lp1:resourcetype/D:collection"))
      complete = SelectedText(response, u"D:propstat/D:prop/lp1:getcontentlength", length);
    if (complete) complete = SelectedText(response, u"D:propstat/D:prop/lp1:creationdate", created);
    response->Release();
    if (!complete) break;
  }
  children->Release();
  root->Release();
}

}  // namespace

int CVesperDlg::CopyTestCounter() { return g_copyTestCounter.load(); }

void CVesperDlg::OnBnClickedBtnTest02() {
  IXMLDOMDocument* first = NewDocument();
  if (!first) return;
  ReadAttributeType(first);
  IXMLDOMDocument* second = NewDocument();
  if (second) {
    WalkResponses(second);
    second->Release();
  }
  first->Release();
}

void CVesperDlg::OnBnClickedBtnTest09() {
  const struct {
    CString target;
    const char16_t* description;
    const char16_t* file;
  } links[] = {
      {CString(u"M:") + LocalizedRootNames.MyDrivePath + u"\\F1\\F2\\F3\\F4\\F5\\F6\\F7Last", u"Test Shortcuts1",
       u"D:\\TestShortcuts_F1.lnk"},
      {CString(u"M:") + LocalizedRootNames.SharedPath + u"\\SameName\\F1\\F2\\F3\\F4\\F5\\F6\\F7Last",
       u"Test Shortcuts2", u"D:\\TestShortcuts_F2.lnk"},
  };
  for (const auto& link : links) {
    int count = 0;
    BYTE* contents = OrbCommon::GetShortcutsContents(link.target, link.description, count);
    if (contents) OrbCommon::WriteFileData(link.file, contents, count);
    std::free(contents);
  }
}

void CVesperDlg::OnBnClickedBtnTest11() {
  const struct {
    const char16_t* folder;
    DWORD access;
    DWORD share;
  } opens[] = {
      {u"D:\\Cloud_Test\\ListNormal", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {u"D:\\Cloud_Test\\ListDenied", GENERIC_WRITE, FILE_SHARE_WRITE},
  };
  for (const auto& open : opens) {
    HANDLE folder =
        CreateFileW(open.folder, open.access, open.share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(folder, &information);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  }
}

void CVesperDlg::OnBnClickedBtnTest12() {
  ::EnumWindows(
      [](HWND window, LPARAM) -> BOOL {
        WCHAR title[255];
        ::GetWindowTextW(window, title, 255);
        return TRUE;
      },
      0);
}

void CVesperDlg::OnBnClickedBtnTest15() {
  std::thread([] {
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, nullptr);
    dialog.DoModal();
  }).detach();
}

void CVesperDlg::OnBnClickedBtnTest16() {
  if (!m_watch) m_watch = std::make_unique<CDirectoryChangeLogger>();
  m_watch->Start(u"D:\\CLOUD_TEST\\DirectoryChanges");
}

void CVesperDlg::OnBnClickedBtnTest17() {
  OrbCommon::DeleteDirectoryTree(CString(u"M:") + LocalizedRootNames.MyDrivePath + u"\\휴지통테스트");
}

void CVesperDlg::OnBnClickedBtnTest21() {
  std::vector<OrbThread::AsyncTask> tasks;
  tasks.reserve(16);
  for (int i = 0; i < 16; ++i)
    tasks.push_back(OrbThread::AsyncCall(GetProgramThreadPool().m_environment, [] {
      const int n = ++g_copyTestCounter;
      CString name;
      name.Format(u"TEST_128MB_%02d.dat", n);
      CopyFileW((CString(u"N:\\개인\\128MB_16\\") + name).GetString(),
                (CString(u"D:\\CLOUD_TEST\\FileBySize\\Download\\") + name).GetString(), FALSE);
      return 0;
    }));
  for (OrbThread::AsyncTask& task : tasks) task.Get();
}

void CVesperDlg::OnBnClickedBtnTest26() {
  const char16_t* path = u"N:\\개인\\WriteTest\\Test.txt";
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD done = 0;
  HANDLE first = CreateFileW(path, access, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  for (int i = 0; i < 10; ++i) WriteFile(first, "1111111111\r\n", 12, &done, nullptr);
  HANDLE second = CreateFileW(path, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  for (int i = 0; i < 10; ++i) {
    SetFilePointer(second, 0, nullptr, FILE_END);
    WriteFile(second, "2222222222\r\n", 12, &done, nullptr);
  }
  HANDLE third = CreateFileW(path, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  char head[8];
  ReadFile(third, head, sizeof head, &done, nullptr);
  for (HANDLE handle : {first, second, third})
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void CVesperDlg::OnBnClickedBtnTest27() {
  OrbCommon::GetLocalAppDataPath(u"general");
  OrbCommon::GetLoggedOnUserLocalAppDataPath(u"service");
}

void CVesperDlg::OnBnClickedBtnTest28() {
  for (const char16_t* item : {u"W:\\내 드라이브\\asdf.txt", u"W:\\내 드라이브\\xyz"})
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, item, nullptr);
}

void CVesperDlg::OnBnClickedBtnTest31() {
  CString path;
  for (CString (*folder)(CString) :
       {&OrbCommon::GetLocalAppDataPath, &OrbCommon::GetLoggedOnUserLocalAppDataPath, &OrbCommon::GetProgramFilesPath,
        &OrbCommon::GetWindowsPath, &OrbCommon::GetSystemPath, &OrbCommon::GetUserProfilePath,
        &OrbCommon::GetCommonDesktopPath, &OrbCommon::GetDesktopPath, &OrbCommon::GetDocumentsPath})
    path = folder(u"");
  path = OrbCommon::GetExplorerExePath();
  path = OrbCommon::GetRobocopyExePath();
}

void CVesperDlg::OnBnClickedBtnTest39() {
  for (const char16_t* name : {u"동기화테스트.txt", u"동기화테스트2.txt", u"동기화테스트3.txt"})
    NuUtility::IsFileReadable(CString(u"C:\\Users\\developer\\OneDrive\\") + name);
}
