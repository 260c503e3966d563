/*
 * Maps an item id to its bit, so id 3 gives 8.
 */
#include "contextmenu/ItemMask.h"

#include <stdexcept>

ItemMask ItemBit(int id) {
  if (id < 0 || id > 63) throw std::out_of_range("Invalid Index!");
  return ItemMask{1} << id;
}

bool HasItem(ItemMask mask, int id) { return (mask & ItemBit(id)) != 0; }
