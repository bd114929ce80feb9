// The film's other pictures (interface version 4): every poster and
// backdrop TMDb has of it, best first, and one of them fetched as a
// thumbnail or whole, through the kept connection and the cache.
#pragma once

#include "app/plugin/talvore_plugin.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tmdb {

// `artwork`: reports the film's posters, then its backdrops, through `found`.
int Artwork(const std::string& id, TalvoreArtworkFunction found, void* context, TalvoreProgress* progress,
            std::string& error);

// `fetch_artwork`: writes the picture `artworkId` (as Artwork named it) as a
// JPEG at `pictureFile`, w185 or w300 when `thumbnail`, else the original.
int FetchArtwork(const std::string& id, const std::string& artworkId, bool thumbnail, const std::string& pictureFile,
                 TalvoreProgress* progress, std::string& error);

// The label the user reads under a picture: its language ("sans texte"
// without one), its size and its votes, "fr · 2000×3000 · 5,6 (12 votes)".
std::string ArtworkLabel(const nlohmann::json& picture);

}  // namespace tmdb
