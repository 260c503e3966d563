// CObjectList's template members (included by ResourceObject.h).
#pragma once

#include <cstdlib>
#include <new>
#include <stdexcept>

template <class T>
T* CObjectList<T>::AllocateBlock(std::int64_t n) {
  void* memory = std::malloc(sizeof(Block) + sizeof(T) * static_cast<std::size_t>(n));
  if (!memory) throw std::bad_alloc();
  Block* block = static_cast<Block*>(memory);
  block->n = n;
  block->next = nullptr;
  for (std::int64_t i = 0; i < n; ++i) new (block->Records() + i) T();
  return block->Records();
}

template <class T>
void CObjectList<T>::Add(T* first, std::int64_t n) {
  Block* block = reinterpret_cast<Block*>(first) - 1;
  block->next = m_blocks;
  m_blocks = block;
  ++m_blockCount;
  if (n <= 0) return;
  auto** grown = static_cast<T**>(std::realloc(index, sizeof(T*) * static_cast<std::size_t>(count + n)));
  if (!grown) throw std::bad_alloc();
  index = grown;
  for (std::int64_t i = 0; i < n; ++i) index[count++] = first + i;
}

template <class T>
void CObjectList<T>::Clear() {
  while (Block* block = m_blocks) {
    m_blocks = block->next;
    for (std::int64_t i = 0; i < block->n; ++i) block->Records()[i].~T();
    std::free(block);
  }
  m_blockCount = 0;
  std::free(index);
  index = nullptr;
  count = 0;
}

template <class T>
void CObjectList<T>::Reset(std::int64_t n) {
  Clear();
  if (n > 0) Add(AllocateBlock(n), n);
}

template <class T>
void CObjectList<T>::SetSize(std::int64_t n) {
  if (n <= 0) {
    Clear();
  } else if (count == 0) {
    Reset(n);
  } else if (n > count) {
    const std::int64_t added = n - count;
    Add(AllocateBlock(added), added);
  } else {
    count = static_cast<std::int32_t>(n);
    if (auto** shrunk = static_cast<T**>(std::realloc(index, sizeof(T*) * static_cast<std::size_t>(n)))) index = shrunk;
  }
}

template <class T>
T* CObjectList<T>::operator[](std::int32_t position) const {
  if (position < 0 || position >= count) throw std::out_of_range("Out of Range");
  return index[position];
}
