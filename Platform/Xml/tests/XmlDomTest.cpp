// The XML document object: made through CoCreateInstance, loaded from text,
// walked by children, attributes and prefixed relative paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Shell/Com.h"
#include "Platform/Xml/XmlDom.h"

namespace {

BSTR Bstr(const char16_t* text) { return SysAllocString(reinterpret_cast<const WCHAR*>(text)); }

std::u16string Take(BSTR text) {
  std::u16string value(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  SysFreeString(text);
  return value;
}

class XmlDomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&m_document)),
              S_OK);
  }
  void TearDown() override {
    if (m_document) m_document->Release();
  }
  bool Load(const char16_t* text) {
    BSTR source = Bstr(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    m_document->loadXML(source, &loaded);
    SysFreeString(source);
    return loaded == VARIANT_TRUE;
  }
  // The selected node's text; "(none)" when nothing matches.
  static std::u16string Select(IXMLDOMNode* node, const char16_t* path) {
    BSTR query = Bstr(path);
    IXMLDOMNode* found = nullptr;
    const HRESULT hr = node->selectSingleNode(query, &found);
    SysFreeString(query);
    if (hr != S_OK) return u"(none)";
    BSTR text = nullptr;
    found->get_text(&text);
    found->Release();
    return Take(text);
  }
  IXMLDOMDocument* m_document = nullptr;
};

TEST_F(XmlDomTest, ResponsesAreWalkedWithThePrefixesDeclaredOnTheirWay) {
  ASSERT_TRUE(Load(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
                   u"<D:response xmlns:lp1=\"DAV:\">\t<D:href>/</D:href>\t<D:propstat><D:prop>"
                   u"<lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop></D:propstat></D:response>"
                   u"<D:response xmlns:lp1=\"DAV:\">\t<D:href>/ABCD.txt</D:href>\t<D:propstat><D:prop>"
                   u"<lp1:resourcetype/><lp1:getcontentlength>32</lp1:getcontentlength></D:prop></D:propstat>"
                   u"</D:response></D:multistatus>"));
  IXMLDOMElement* root = nullptr;
  ASSERT_EQ(m_document->get_documentElement(&root), S_OK);
  IXMLDOMNodeList* children = nullptr;
  ASSERT_EQ(root->get_childNodes(&children), S_OK);
  long count = 0;
  children->get_length(&count);
  ASSERT_EQ(count, 2) << "the tabs between elements are no nodes";
  std::vector<std::u16string> seen;
  for (long i = 0; i < count; ++i) {
    IXMLDOMNode* response = nullptr;
    ASSERT_EQ(children->get_item(i, &response), S_OK);
    seen.push_back(Select(response, u"D:href"));
    seen.push_back(Select(response, u"D:propstat/D:prop/lp1:resourcetype/D:collection") == u"(none)"
                       ? Select(response, u"D:propstat/D:prop/lp1:getcontentlength")
                       : u"collection");
    EXPECT_EQ(Select(response, u"D:propstat/D:prop/lp2:resourcetype"), u"(none)") << "lp2 is not declared";
    response->Release();
  }
  IXMLDOMNode* past = nullptr;
  EXPECT_EQ(children->get_item(2, &past), S_FALSE);
  EXPECT_EQ(past, nullptr);
  children->Release();
  root->Release();
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"/", u"collection", u"/ABCD.txt", u"32"}));
}

TEST_F(XmlDomTest, AnAttributeValueIsAStringAndAnElementHasNone) {
  ASSERT_TRUE(Load(u"<?xml version=\"1.0\"?>\r\n<document integer=\"1318\">\r\n\t<child>Hello, World!</child>\r\n</document>"));
  IXMLDOMElement* root = nullptr;
  ASSERT_EQ(m_document->get_documentElement(&root), S_OK);
  BSTR name = Bstr(u"integer");
  IXMLDOMNode* attribute = nullptr;
  ASSERT_EQ(root->getAttributeNode(name, &attribute), S_OK);
  SysFreeString(name);
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(attribute->get_nodeValue(&value), S_OK);
  EXPECT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(Take(value.bstrVal), u"1318");
  value.bstrVal = nullptr;
  VariantClear(&value);
  attribute->Release();
  name = Bstr(u"missing");
  EXPECT_EQ(root->getAttributeNode(name, &attribute), S_FALSE);
  SysFreeString(name);
  EXPECT_EQ(root->get_nodeValue(&value), S_FALSE);
  EXPECT_EQ(value.vt, VT_NULL);
  EXPECT_EQ(Select(root, u"child"), u"Hello, World!");
  // The document outlives its last reference only through its nodes.
  m_document->Release();
  m_document = nullptr;
  EXPECT_EQ(Select(root, u"child"), u"Hello, World!");
  root->Release();
}

TEST_F(XmlDomTest, TextThatDoesNotParseLeavesTheDocumentEmpty) {
  EXPECT_FALSE(Load(u"<open><unclosed></open>"));
  IXMLDOMElement* root = nullptr;
  EXPECT_EQ(m_document->get_documentElement(&root), S_FALSE);
  EXPECT_EQ(root, nullptr);
  IUnknown* other = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMNodeList,
                             reinterpret_cast<void**>(&other)),
            E_NOINTERFACE);
}

}  // namespace
