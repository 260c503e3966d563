/*
 * Packs a folder into a zip by walking it depth first and streaming its regular files through one
 * Poco compressor. The archive grows in a ".part" file, which is renamed over the target only if
 * the result is still 0 after the archive and its stream are closed; otherwise it is unlinked. The
 * first failure stops the walk, and its errno value passes up through the recursion to the caller.
 */
#include "reporter/ZipPack.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <cerrno>
#include <fstream>

namespace ZipPack {
namespace {

// Adds the folder's entries below the archive name `prefix` ("" or
// "name/"); false when a folder cannot be listed.
int AddEntries(Poco::Zip::Compress& zip, const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno;
  int result = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat looks at the link itself, so a link is neither directory nor regular file here and is
    // passed over, which also keeps the recursion out of link cycles.
    if (::lstat(path.c_str(), &st) != 0) {
      result = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      zip.addDirectory(Poco::Path(prefix + name + "/", Poco::Path::PATH_UNIX), Poco::DateTime());
      if ((result = AddEntries(zip, path, prefix + name + "/")) != 0) break;
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        result = EACCES;
        break;
      }
      zip.addFile(in, Poco::DateTime(), Poco::Path(prefix + name, Poco::Path::PATH_UNIX), Poco::Zip::ZipCommon::CM_DEFLATE,
                  Poco::Zip::ZipCommon::CL_NORMAL);
      // bad() alone counts as failure, since reaching the end of the file sets only eofbit and
      // failbit.
      if (in.bad()) {
        result = EIO;
        break;
      }
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

int PackFolder(const std::string& folder, const std::string& zip, Layout layout) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  const std::string temporary = zip + ".part";
  int result = 0;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return errno ? errno : EACCES;
    try {
      Poco::Zip::Compress compress(out, true);
      std::string prefix;
      if (layout == Layout::FolderAsTopEntry) {
        std::string name = folder;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        // "/a/Logs//" is trimmed to "/a/Logs" and gives the prefix "Logs/"; without the trimming
        // the name would be empty.
        prefix = name.substr(name.find_last_of('/') + 1) + "/";
        compress.addDirectory(Poco::Path(prefix, Poco::Path::PATH_UNIX), Poco::DateTime());
      }
      result = AddEntries(compress, folder, prefix);
      compress.close();
    } catch (const Poco::Exception&) {
      result = result ? result : EIO;
    } catch (const std::exception&) {
      result = result ? result : EIO;
    }
    out.flush();
    if (!out && !result) result = EIO;
  }
  if (result == 0 && ::rename(temporary.c_str(), zip.c_str()) != 0) result = errno;
  if (result != 0) ::unlink(temporary.c_str());
  return result;
}

}  // namespace ZipPack
