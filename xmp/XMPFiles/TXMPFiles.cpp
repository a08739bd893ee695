/*
 * Holds the file reference that FilesApi_New returns for its lifetime and gives it back through
 * FilesApi_Release.
 */
#include "xmpfiles/TXMPFiles.hpp"

#include "xmpfiles/FilesApi.hpp"

TXMPFiles::TXMPFiles()
    : xmpFilesRef_(static_cast<XMPFiles*>(
          CallWrapper([](WrapperResult* r) { FilesApi_New(r); }).ptrResult)) {}

TXMPFiles::~TXMPFiles() {
  WrapperResult ignored;
  FilesApi_Release(xmpFilesRef_, &ignored);
}
