#pragma once

// The window's controls: their identifiers, and their places in pixels at 96 pixels per
// inch (left, top, width, height in the client area). Read by the dialog resource, which
// turns them into dialog units, by the window, which puts every control at its exact
// pixels, and by the tests, which find the controls by these identifiers.

#define IDD_FXL 100

#define IDC_EFILENAME 1001
#define IDC_BBOPEN 1002
#define IDC_EHREF 1003
#define IDC_ERUB 1004
#define IDC_BRUB 1005
#define IDC_PSTATUS 1006
#define IDC_CBFLIK 1007
#define IDC_CBRUB 1008
#define IDC_BCONNECT 1009
#define IDC_LFILENAME 1010
#define IDC_LABEL1 1011
#define IDC_L2 1012
#define IDC_LFLIK 1013
#define IDC_LRUB 1014
#define IDC_LRAD 1015
#define IDC_L3 1016

#define FXL_CLIENT_WIDTH 525
#define FXL_CLIENT_HEIGHT 334
#define FXL_LEFT 296
#define FXL_TOP 94

#define RECT_LFILENAME 8, 8, 239, 18
#define RECT_EFILENAME 8, 32, 401, 26
#define RECT_BBOPEN 416, 32, 105, 30
#define RECT_LABEL1 8, 72, 166, 18
#define RECT_BCONNECT 152, 96, 145, 25
#define RECT_L2 8, 128, 214, 18
#define RECT_LFLIK 8, 152, 50, 18
#define RECT_LRUB 152, 152, 121, 18
#define RECT_LRAD 304, 152, 40, 18
#define RECT_CBFLIK 8, 176, 133, 26
#define RECT_CBRUB 152, 176, 145, 26
#define RECT_ERUB 304, 176, 46, 26
#define RECT_L3 8, 208, 352, 18
#define RECT_EHREF 8, 232, 513, 26
#define RECT_BRUB 8, 280, 513, 30
#define RECT_PSTATUS 0, 316, 525, 18

// The combo boxes' item height, and the rows their drop-down lists show.
#define FXL_COMBO_ITEM_HEIGHT 18
#define FXL_COMBO_LIST_ROWS 8
