// The settings sections in the order the dialog lists them.
import type { ComponentType } from "react";
import { Bell, Bot, Brain, Camera, Info, Mic, type LucideIcon } from "lucide-react";
import { SpeechToTextSection } from "@/voice/SpeechToTextSection";
import { AboutSection } from "./AboutSection";
import { AiControlSection } from "./AiControlSection";
import { MemorySettingsSection } from "./MemorySettingsSection";
import { NotificationsSection } from "./NotificationsSection";
import { ScreenshotsSection } from "./ScreenshotsSection";

export type SettingsSectionId = "ai" | "memory" | "notifications" | "stt" | "screenshots" | "about";

export interface SettingsSection {
  id: SettingsSectionId;
  label: string;
  icon: LucideIcon;
  Content: ComponentType;
}

export const settingsSections: readonly SettingsSection[] = [
  { id: "ai", label: "AI Control", icon: Bot, Content: AiControlSection },
  { id: "memory", label: "BRYMemory", icon: Brain, Content: MemorySettingsSection },
  { id: "notifications", label: "Notifications", icon: Bell, Content: NotificationsSection },
  { id: "stt", label: "Speech to Text", icon: Mic, Content: SpeechToTextSection },
  { id: "screenshots", label: "Screenshots", icon: Camera, Content: ScreenshotsSection },
  { id: "about", label: "About", icon: Info, Content: AboutSection },
];
