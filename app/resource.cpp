/*
 * Holds the program's texts in a switch, so a new string number needs its own case here.
 */
#include "app/resource.h"

CString LoadResString(UINT id) {
    switch (id) {
    case IDS_ABOUTBOX: return "&A propos de TalvoreLoader...";
    case IDP_SOCKETS_INIT_FAILED: return "Echec de l'initialisation des sockets Windows.";
    default: return CString();
    }
}
