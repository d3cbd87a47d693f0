// The space dialogs, for the main layout to mount.
export { WorkspaceManagerDialog, type WorkspaceManagerDialogProps } from "./WorkspaceManagerDialog";
export { CreateWorkspaceWizard, type CreateWorkspaceWizardProps } from "./CreateWorkspaceWizard";
export { EditWorkspaceDialog, type EditWorkspaceDialogProps } from "./EditWorkspaceDialog";
