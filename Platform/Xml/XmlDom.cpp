#include "Platform/Xml/XmlDom.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/Attr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/XMLException.h>

#include <cstring>
#include <algorithm>
#include <optional>
#include <utility>
#include <string>

#include "Platform/Text/CodePage.h"

const CLSID CLSID_DOMDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMDocument = {0x6b0c1a3e, 0x41d2, 0x4f7a, {0x9c, 0x10, 0x2d, 0x5e, 0x71, 0x0a, 0x44, 0x01}};
const IID IID_IXMLDOMNode = {0x6b0c1a3e, 0x41d2, 0x4f7a, {0x9c, 0x10, 0x2d, 0x5e, 0x71, 0x0a, 0x44, 0x02}};
const IID IID_IXMLDOMElement = {0x6b0c1a3e, 0x41d2, 0x4f7a, {0x9c, 0x10, 0x2d, 0x5e, 0x71, 0x0a, 0x44, 0x03}};
const IID IID_IXMLDOMNodeList = {0x6b0c1a3e, 0x41d2, 0x4f7a, {0x9c, 0x10, 0x2d, 0x5e, 0x71, 0x0a, 0x44, 0x04}};

// A BSTR: its length in bytes (32 bits) before the characters, a terminator
// after them.
BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  const std::size_t length = std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(text));
  auto* block = new char[sizeof(std::uint32_t) + (length + 1) * sizeof(WCHAR)];
  const std::uint32_t bytes = static_cast<std::uint32_t>(length * sizeof(WCHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<WCHAR*>(block + sizeof(std::uint32_t));
  std::memcpy(chars, text, (length + 1) * sizeof(WCHAR));
  return chars;
}

void SysFreeString(BSTR text) {
  if (text) delete[] (reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(std::uint32_t), sizeof bytes);
  return bytes / sizeof(WCHAR);
}

void VariantInit(VARIANT* value) { *value = VARIANT{}; }

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_POINTER;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  *value = VARIANT{};
  return S_OK;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_POINTER; }

namespace {

BSTR ToBstr(const std::string& utf8) {
  const std::u16string text = Platform::Utf8ToUtf16(utf8);
  return SysAllocString(reinterpret_cast<const WCHAR*>(text.c_str()));
}

std::string FromBstr(BSTR text) {
  if (!text) return {};
  return Platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

// The namespace a prefix ("" for none) stands for at the node: the nearest
// declaration on it or an ancestor; none when undeclared.
std::optional<std::string> Namespace(Poco::XML::Node* node, const std::string& prefix) {
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  for (; node; node = node->parentNode()) {
    auto* element = dynamic_cast<Poco::XML::Element*>(node);
    if (element && element->hasAttribute(attribute)) return element->getAttribute(attribute);
  }
  if (prefix.empty()) return std::string();
  return std::nullopt;
}

std::pair<std::string, std::string> SplitName(const std::string& name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return {std::string(), name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// A relative path of element steps ("D:propstat/D:prop"): each step the
// first child element of that local name whose namespace is the one the
// step's prefix has at the starting node.
Poco::XML::Node* SelectPath(Poco::XML::Node* from, const std::string& path) {
  Poco::XML::Node* at = from;
  std::size_t begin = 0;
  while (at && begin <= path.size()) {
    const std::size_t slash = std::min(path.find('/', begin), path.size());
    const auto [prefix, local] = SplitName(path.substr(begin, slash - begin));
    const std::optional<std::string> wanted = Namespace(from, prefix);
    if (!wanted || local.empty()) return nullptr;
    Poco::XML::Node* next = nullptr;
    for (Poco::XML::Node* child = at->firstChild(); child && !next; child = child->nextSibling()) {
      if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
      const auto [childPrefix, childLocal] = SplitName(child->nodeName());
      if (childLocal == local && Namespace(child, childPrefix) == wanted) next = child;
    }
    at = next;
    begin = slash + 1;
  }
  return at;
}

// The document's parse; its nodes hold a reference to it.
class DomDocument;

IXMLDOMNode* WrapNode(DomDocument* document, Poco::XML::Node* node);

template <class Interface>
class DomNodeOf : public Interface {
 public:
  DomNodeOf(DomDocument* document, Poco::XML::Node* node);
  ~DomNodeOf() override;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IXMLDOMNode) {
      *object = static_cast<IXMLDOMNode*>(this);
    } else if (iid == IID_IXMLDOMElement && IsElement()) {
      *object = static_cast<Interface*>(this);
    } else {
      return E_NOINTERFACE;
    }
    this->AddRef();
    return S_OK;
  }

  HRESULT get_nodeValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (!m_node || IsElement() || m_node->nodeType() == Poco::XML::Node::DOCUMENT_NODE) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    value->vt = VT_BSTR;
    value->bstrVal = ToBstr(m_node->nodeValue());
    return S_OK;
  }

  HRESULT get_text(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = ToBstr(m_node ? m_node->innerText() : std::string());
    return S_OK;
  }

  HRESULT get_childNodes(IXMLDOMNodeList** children) override;

  HRESULT selectSingleNode(BSTR path, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (!m_node) return S_FALSE;
    Poco::XML::Node* found = SelectPath(m_node, FromBstr(path));
    if (!found) return S_FALSE;
    *node = WrapNode(m_document, found);
    return S_OK;
  }

 protected:
  bool IsElement() const { return m_node && m_node->nodeType() == Poco::XML::Node::ELEMENT_NODE; }

  DomDocument* m_document;
  Poco::XML::Node* m_node;
};

class DomElement : public DomNodeOf<IXMLDOMElement> {
 public:
  using DomNodeOf<IXMLDOMElement>::DomNodeOf;
  HRESULT getAttributeNode(BSTR name, IXMLDOMNode** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    auto* element = dynamic_cast<Poco::XML::Element*>(m_node);
    Poco::XML::Node* found = element ? element->getAttributeNode(FromBstr(name)) : nullptr;
    if (!found) return S_FALSE;
    *attribute = WrapNode(m_document, found);
    return S_OK;
  }
};

class DomNodeList : public IXMLDOMNodeList {
 public:
  DomNodeList(DomDocument* document, Poco::XML::Node* parent);
  ~DomNodeList() override;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IXMLDOMNodeList)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  HRESULT get_length(long* length) override {
    if (!length) return E_POINTER;
    *length = m_list ? static_cast<long>(m_list->length()) : 0;
    return S_OK;
  }
  HRESULT get_item(long index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (!m_list || index < 0 || static_cast<unsigned long>(index) >= m_list->length()) return S_FALSE;
    *node = WrapNode(m_document, m_list->item(static_cast<unsigned long>(index)));
    return S_OK;
  }

 private:
  DomDocument* m_document;
  Poco::XML::NodeList* m_list;
};

class DomDocument : public DomNodeOf<IXMLDOMDocument> {
 public:
  DomDocument() : DomNodeOf<IXMLDOMDocument>(this, nullptr) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IXMLDOMDocument) {
      *object = static_cast<IXMLDOMDocument*>(this);
      AddRef();
      return S_OK;
    }
    return DomNodeOf<IXMLDOMDocument>::QueryInterface(iid, object);
  }

  HRESULT loadXML(BSTR text, VARIANT_BOOL* loaded) override {
    Poco::XML::DOMParser parser;
    // Names stay as written, with their declarations as attributes: the
    // paths are resolved against those.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, true);
    try {
      m_parsed = parser.parseString(FromBstr(text));
    } catch (const Poco::Exception&) {
      m_parsed = nullptr;
    }
    m_node = m_parsed.get();
    if (loaded) *loaded = m_parsed ? VARIANT_TRUE : VARIANT_FALSE;
    return m_parsed ? S_OK : S_FALSE;
  }

  HRESULT get_documentElement(IXMLDOMElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    Poco::XML::Element* root = m_parsed ? m_parsed->documentElement() : nullptr;
    if (!root) return S_FALSE;
    *element = new DomElement(this, root);
    return S_OK;
  }

 private:
  Poco::XML::AutoPtr<Poco::XML::Document> m_parsed;
};

template <class Interface>
DomNodeOf<Interface>::DomNodeOf(DomDocument* document, Poco::XML::Node* node) : m_document(document), m_node(node) {
  if (static_cast<void*>(document) != static_cast<void*>(this)) document->AddRef();
}

template <class Interface>
DomNodeOf<Interface>::~DomNodeOf() {
  if (static_cast<void*>(m_document) != static_cast<void*>(this)) m_document->Release();
}

template <class Interface>
HRESULT DomNodeOf<Interface>::get_childNodes(IXMLDOMNodeList** children) {
  if (!children) return E_POINTER;
  *children = new DomNodeList(m_document, m_node);
  return S_OK;
}

DomNodeList::DomNodeList(DomDocument* document, Poco::XML::Node* parent)
    : m_document(document), m_list(parent ? parent->childNodes() : nullptr) {
  document->AddRef();
}

DomNodeList::~DomNodeList() {
  if (m_list) m_list->release();
  m_document->Release();
}

IXMLDOMNode* WrapNode(DomDocument* document, Poco::XML::Node* node) {
  if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE) return new DomElement(document, node);
  return new DomNodeOf<IXMLDOMNode>(document, node);
}

}  // namespace

IUnknown* Platform::NewDOMDocument() { return static_cast<IXMLDOMDocument*>(new DomDocument); }
