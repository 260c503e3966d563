#include <algorithm>

#include "Platform/GdiPlus/Brushes.h"

namespace Gdiplus {

Status ImageAttributes::SetRemapTable(UINT count, const ColorMap* map, ColorAdjustType) {
  if (!map || count == 0 || count > std::size(m_map)) return SetStatus(InvalidParameter);
  std::copy(map, map + count, m_map);
  m_count = count;
  return Ok;
}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags, ColorAdjustType) {
  if (!matrix) return SetStatus(InvalidParameter);
  m_matrix = *matrix;
  m_hasMatrix = true;
  return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType) {
  m_hasMatrix = false;
  return Ok;
}

}  // namespace Gdiplus
