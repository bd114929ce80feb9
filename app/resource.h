// Resource numbers of the program: dialog templates, controls, strings, icon.
#pragma once

#include "platform/windef.h"

constexpr int IDD_ABOUTBOX = 100;
constexpr UINT IDS_ABOUTBOX = 101;
constexpr int IDD_COVERSEARCH_DIALOG = 102;
constexpr UINT IDP_SOCKETS_INIT_FAILED = 103;
constexpr int IDR_MAINFRAME = 128;

constexpr int IDC_STATIC = -1;
constexpr int IDCANCEL = 2;
constexpr int IDC_SEARCH = 3;
constexpr int IDC_SAVE = 4;
constexpr int IDC_WORDS = 1004;
constexpr int IDC_RESULTS = 1005;
constexpr int IDC_LINE1 = 1006;
constexpr int IDC_LINE2 = 1007;
constexpr int IDC_LINE3 = 1008;
constexpr int IDC_LINE4 = 1009;
constexpr int IDC_LINE5 = 1011;
constexpr int IDC_LINE6 = 1012;
constexpr int IDC_LINE7 = 1013;
constexpr int IDC_LINE8 = 1014;
constexpr int IDC_COVER = 1015;
constexpr int IDC_PROGRESS = 1017;
constexpr int IDC_CANCELFETCH = 1018;
constexpr int IDC_MENU = 1019;
constexpr int IDC_FILMFILE = 1020;

// Commands of the window menu. The low four bits of a command are the
// platform's own, so commands compare with them masked off.
constexpr UINT IDM_ABOUTBOX = 0x0010;
constexpr UINT IDM_SITEKEYS = 0x0070;
constexpr UINT IDM_OPENFILM = 0x0080;
constexpr UINT IDM_OPENFOLDER = 0x0090;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_CLOSE = 0xF060;

// The text of a string resource (UTF-8), or "" for an unknown number.
CString LoadResString(UINT id);
