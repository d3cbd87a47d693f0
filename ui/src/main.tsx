import "./ipc/connect";
import "./app/requestStore";
import { startPage } from "./app/startPage";
import "./index.css";

void startPage(document.getElementById("root")!, window.location.search);
