#pragma once
// The 16 x 16 pictures of the main window's tool buttons, drawn by the
// program itself at the device pixel ratio of the screen they are shown on,
// so they stay sharp on high-density screens.
//
// Thread: the main thread (pixmaps).

#include <QIcon>

enum class ToolPicture {
    Delete,     // a waste bin
    Stop,       // a square
    ListenOn,   // a loudspeaker with sound waves
    ListenOff,  // a loudspeaker, struck through
    ScanOrder,  // a folder tree
    Sorted,     // a calendar page
    PlayOnce,   // play to the end
    PlayRepeat, // a closed loop of arrows
    Find,       // a magnifying glass
    Exit,       // a door with an arrow out
};

QIcon ToolIcon(ToolPicture picture);
