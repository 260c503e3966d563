// The class-library surface of the platform layer.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/MFC/CmdTarget.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/Dialog.h"
#include "Platform/MFC/Edit.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/ImageList.h"
#include "Platform/MFC/Geometry.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/MFC/ObList.h"
#include "Platform/MFC/ProgressCtrl.h"
#include "Platform/MFC/TreeCtrl.h"
#include "Platform/MFC/Object.h"
#include "Platform/MFC/WinApp.h"
#include "Platform/MFC/WinThread.h"
#include "Platform/MFC/Wnd.h"
