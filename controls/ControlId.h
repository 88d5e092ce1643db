#pragma once

// Numbers of the main window's controls (window template 102). Drivers and the window
// address every field by these numbers through the control texts.
namespace ControlId {

enum : int {
    Ok = 1,
    Cancel = 2,

    // Action list and its buttons
    ActionList = 1000,
    LoadLog = 1101,
    SaveLog = 1102,
    AddUvOn = 1103,
    RowUp = 1104,
    RowDown = 1105,
    RowDelete = 1106,
    RowsClear = 1107,
    AddUvOff = 1108,
    AddValve = 1109,
    AddPress = 1110,
    AddMask = 1111,
    ActionRun = 1116,
    TimeAll = 1117,
    Cycles = 1118,
    Status = 1119,
    Cycle = 1139,
    ReloadMask = 1140,
    SpareList = 1141,
    TimeValue = 1138,
    ToggleAllChecks = 1146,

    // UV panel
    UvIntensity = 1005,
    UvStatus = 1006,
    UvShutterTime = 1007,
    UvRead = 1008,
    UvSet = 1009,
    UvControl = 1010,
    UvLamp = 1011,
    UvAuto = 1012,
    UvModel = 1013,
    UvManual = 1014,
    UvCom = 1015,
    DmdControl = 1016,
    UvIntensitySpin = 1025,
    UvGroup = 1026,

    // Foot switch
    Foot = 1112,
    FootAuto = 1113,
    FootManual = 1114,
    FootList = 1115,

    // Valve panel
    DeviceId = 1020,
    DeviceRun = 1021,
    ActSelector = 1054,
    Regist = 1055,
    Act1 = 1056,   // to Act1 + 5
    Port0 = 1134,  // to Port0 + 3

    // Pressure panel
    PressCom = 1062,
    PressStatus = 1063,
    PressInput = 1064,
    PressOutput = 1065,
    PressStep = 1066,
    PressStepSpin = 1067,
    PressDesired = 1068,
    PressSet = 1069,

    // Masks
    Preview = 1120,
    Mirror = 1121,
    RotateCw = 1122,
    RotateCcw = 1123,
    Rotate = 1124,
    RotateAngle = 1125,
    Center = 1126,
    Move = 1127,
    OffsetAbove = 1128,
    OffsetRight = 1129,
    OffsetLeft = 1130,
    OffsetBelow = 1131,
    ViewCured = 1132,
    Replace = 1133,
    NewPicture = 1142,
    SaveMask = 1143,
    EditMark = 1144,

    // Action script
    Test1 = 1145,
    Script = 1147,
    ScriptClear = 1148,
    ScriptApply = 1149,
    ScriptEcho = 1150,
    ScriptClearList = 1151,

    // Remote control
    RemoteStatus = 1152,
    RemoteLocal = 1153,
};

// The 32 valve buttons, index = port x 8 + line.
inline constexpr int kValveButtons[32] = {
    1018, 1019, 1022, 1023, 1024, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037,
    1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053};

}  // namespace ControlId
