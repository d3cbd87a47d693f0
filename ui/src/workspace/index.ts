// The workspace view, for the main layout to mount.
export { WorkspaceView, type WorkspaceViewProps } from "./WorkspaceView";
