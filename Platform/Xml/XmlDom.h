// An XML document object in the shape of the DOM interfaces programs reach
// through CoCreateInstance(CLSID_DOMDocument): load a text, walk elements,
// attributes and children, and select a node by a relative path whose
// prefixes are those declared on the node or its ancestors. Whitespace-only
// text between elements is dropped, as a document that does not preserve
// whitespace does. Strings cross as BSTRs (SysAllocString), values as
// VARIANTs.
#pragma once

#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

using BSTR = WCHAR*;
using VARIANT_BOOL = short;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

using VARTYPE = unsigned short;
#define VT_EMPTY 0
#define VT_NULL 1
#define VT_BSTR 8

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  BSTR bstrVal = nullptr;
};
void VariantInit(VARIANT* value);
// Frees what the value holds and empties it.
HRESULT VariantClear(VARIANT* value);

extern const CLSID CLSID_DOMDocument;
extern const IID IID_IXMLDOMDocument;
extern const IID IID_IXMLDOMNode;
extern const IID IID_IXMLDOMElement;
extern const IID IID_IXMLDOMNodeList;

class IXMLDOMNodeList;

// A node of a document; it keeps its document alive.
class IXMLDOMNode : public IUnknown {
 public:
  // The value of an attribute or a text node as a VT_BSTR; VT_NULL for an
  // element.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  // The text of the node and everything below it.
  virtual HRESULT get_text(BSTR* text) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  // Steps of element names ("D:propstat/D:prop"), matched by local name and
  // namespace; S_FALSE and null when nothing matches or a step's prefix is
  // not declared at this node.
  virtual HRESULT selectSingleNode(BSTR path, IXMLDOMNode** node) = 0;
};

class IXMLDOMElement : public IXMLDOMNode {
 public:
  // S_FALSE and null when the element has no such attribute.
  virtual HRESULT getAttributeNode(BSTR name, IXMLDOMNode** attribute) = 0;
};

class IXMLDOMNodeList : public IUnknown {
 public:
  virtual HRESULT get_length(long* length) = 0;
  // S_FALSE and null past the end.
  virtual HRESULT get_item(long index, IXMLDOMNode** node) = 0;
};

class IXMLDOMDocument : public IXMLDOMNode {
 public:
  // S_OK and VARIANT_TRUE when the text parsed; S_FALSE and VARIANT_FALSE,
  // the document left empty, when it did not.
  virtual HRESULT loadXML(BSTR text, VARIANT_BOOL* loaded) = 0;
  // S_FALSE and null while nothing is loaded.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
};

// Puts a created object into its running state; the layer's objects always
// are.
HRESULT OleRun(IUnknown* object);

namespace Platform {
// For CoCreateInstance: a new empty document with one reference.
IUnknown* NewDOMDocument();
}  // namespace Platform
