// One build of the album: walks the album folder's tree, numbers the songs it finds (keeping the
// numbers of the album file), saves the album file and hands the result to the album.
#pragma once

#include <string>
#include <vector>

class TAlbum;

// The build of BuildFromFolder on an absolute folder ending with "/"; false when no song was
// found (the album keeps its songs).
bool BuildAlbumFromFolder(TAlbum& album, const std::string& albumFolder,
                          const std::vector<std::string>& extensions);
