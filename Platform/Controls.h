// The common controls of the platform layer.
#pragma once

#include "Platform/Controls/CommonControls.h"
#include "Platform/Controls/Edit.h"
#include "Platform/Controls/Progress.h"
#include "Platform/Controls/Menu.h"
#include "Platform/Controls/PopupMenu.h"
#include "Platform/Controls/ImageList.h"
#include "Platform/Controls/TreeView.h"
#include "Platform/Controls/ListView.h"
#include "Platform/Controls/ScrollInfo.h"
#include "Platform/Controls/OpenFileName.h"
#include "Platform/Controls/Picker.h"
#include "Platform/Controls/ItemDialog.h"
