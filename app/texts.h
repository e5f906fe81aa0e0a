// The dialog's own texts and control ids, one copy for both front ends. Texts are UTF-8; each
// front end turns them into its toolkit's strings.
#pragma once

inline constexpr int IDC_UPDATE = 1000;
inline constexpr int IDC_PROGRESS = 1001;
inline constexpr int IDC_LOG = 1002;
inline constexpr int IDC_LINK = 1013;
// The About item's command; the system keeps the low four bits of system commands for itself.
inline constexpr unsigned ID_SYS_ABOUT = 0x0010;

inline constexpr char kMainTitle[] = "Wireless update for RV-KT9 HALVERN VER 1.1";
inline constexpr char kMessageCaption[] = "HALVERN";
inline constexpr char kNoAdapterMessage[] = "No <wireless update adapter> found, Application halt";
inline constexpr char kAboutItem[] = "关于 Orla(&A)...";
inline constexpr char kAboutTitle[] = "关于 Orla";
inline constexpr char kAboutName[] = "RV-KT9 Update Application Ver1.0.0,.1";
inline constexpr char kAboutCopyright[] = "Copyright (C) HALVERN";
inline constexpr char kAboutOk[] = "确定";
inline constexpr char kLinkCaption[] = "Lastest version URL:";
