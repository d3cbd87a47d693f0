// The entries of one folder, read again when the folder changes; an answer for a folder no
// longer shown is dropped.
import { useEffect, useState } from "react";
import { readDir, type FsEntry } from "@/ipc/files";
import { errorText } from "@/kit/errorText";

export type Listing = { state: "loading" } | { state: "loaded"; entries: FsEntry[] } | { state: "failed"; error: string };

export function useDirectoryListing(folder: string): Listing {
  const [listing, setListing] = useState<Listing>({ state: "loading" });

  useEffect(() => {
    let live = true;
    setListing({ state: "loading" });
    readDir(folder).then(
      (entries) => live && setListing({ state: "loaded", entries }),
      (error) => live && setListing({ state: "failed", error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [folder]);

  return listing;
}
