// The shared UI kit.
export { mergeClassNames, type ClassValue } from "./classNames";
export { Button, buttonClassName, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Input } from "./Input";
export {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogOverlay,
  DialogTitle,
  DialogTrigger,
} from "./Dialog";
export {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  type DropdownMenuItemProps,
} from "./DropdownMenu";
export { AgentIcon, type AgentIconProps } from "./AgentIcon";
export { listenDocument, listenShared, listenWindow } from "./events";
