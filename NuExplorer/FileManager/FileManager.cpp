#include "NuExplorer/FileManager/FileManager.h"

CFileManager::CFileManager(CNode* node, CDrive* drive)
    : m_pNode(node), m_pDrive(drive), m_hFile(INVALID_HANDLE_VALUE) {}

CFileManager::~CFileManager() { Close(FALSE); }

void CFileManager::Close(BOOL) {}

void CFileManager::Reset(CNode* node, CDrive* drive) {
  m_pNode = node;
  m_pDrive = drive;
}
