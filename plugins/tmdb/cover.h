// The cover: TMDb's poster when it is a JPEG, otherwise a card the plug-in
// draws itself (the title's initials and the year), so that a film always
// shows with a picture.
#pragma once

#include <string>

namespace tmdb {

// Whether the bytes begin as every JPEG file does (SOI and a marker).
bool IsJpeg(const std::string& bytes);

// The card for a film without a usable poster, as JPEG bytes ("" only when
// libjpeg fails). Its colour follows from the title, so a film keeps its card.
std::string PlaceholderCover(const std::string& title, const std::string& year);

// The card's size: the poster frame's proportions at twice its size.
constexpr int kCardWidth = 214;
constexpr int kCardHeight = 274;

}  // namespace tmdb
