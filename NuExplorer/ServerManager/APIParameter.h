// The per-call parameter objects of the server-manager operations. A null
// pointer keeps every default. A caller either keeps the object on its
// stack with autoDelete 0, or allocates it with new, sets autoDelete to 1
// and never touches it after the call, which then destroys it.
#pragma once

#include <cstdint>
#include <string>

class CAPIParameter {
 public:
  virtual ~CAPIParameter() = default;
  std::int32_t autoDelete = 0;
};

class CDeleteParameter : public CAPIParameter {
 public:
  std::int32_t purge = 0;  // also remove the deleted item from the trash
};

class CMOVEParameter : public CAPIParameter {
 public:
  std::int32_t replace = 0;  // delete an item already at the destination first
};

class CPUTParameter : public CAPIParameter {
 public:
  std::int64_t modifiedTime = 0;  // FILETIME; 0 = none given
};
class CCheckUploadParameter : public CPUTParameter {};
class CAsyncPUTParameter : public CPUTParameter {};
class CVolumeSizeParameter : public CAPIParameter {};
class CPROPFINDParamater : public CAPIParameter {};

// Destroys a parameter object that asks for it, once the operation has read
// it.
inline void ReleaseAPIParameter(CAPIParameter* parameter) {
  if (parameter && parameter->autoDelete) delete parameter;
}

// The company drive's asynchronous upload: fileId receives the id of the
// uploaded file (may be null); extra is the caller's and not read.
class CKelmoDriveAsyncPUTParameter : public CAsyncPUTParameter {
 public:
  std::u16string* fileId = nullptr;
  void* extra = nullptr;
};
